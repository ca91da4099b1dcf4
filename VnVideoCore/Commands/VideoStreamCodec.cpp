#include "VnVideoCore/Commands/VideoStreamCodec.h"

namespace vn {

std::string_view rawValue(VideoStreamCodec codec) { return codec == VideoStreamCodec::h264 ? "h264" : "hevc"; }

std::string_view rawValue(VideoStreamTransport transport) {
  switch (transport) {
    case VideoStreamTransport::annexB:
      return "annex-b";
    case VideoStreamTransport::mpegts:
      return "mpegts";
    case VideoStreamTransport::fmp4:
      return "fmp4";
  }
  return "";
}

std::optional<VideoStreamCodec> videoStreamCodec(std::string_view text) {
  for (auto codec : {VideoStreamCodec::h264, VideoStreamCodec::hevc}) {
    if (rawValue(codec) == text) return codec;
  }
  return std::nullopt;
}

std::optional<VideoStreamTransport> videoStreamTransport(std::string_view text) {
  for (auto transport : {VideoStreamTransport::annexB, VideoStreamTransport::mpegts, VideoStreamTransport::fmp4}) {
    if (rawValue(transport) == text) return transport;
  }
  return std::nullopt;
}

}  // namespace vn
