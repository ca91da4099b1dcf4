/*
 * Gives a stream format its text and its hash, both chosen by the variant alternative held.
 * CompressedVideo and MJPEG carry data, which goes into the hash payload; Minicap and BGRA are
 * told apart by their index alone.
 */
#include "VnVideoCore/Commands/VideoStreamFormat.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string VideoStreamFormat::description() const {
  return std::visit(Overloaded{
                        [](const CompressedVideo& video) {
                          return std::string(rawValue(video.codec)) + " over " + std::string(rawValue(video.transport));
                        },
                        [](const MJPEG& mjpeg) -> std::string {
                          return mjpeg.encoder == MJPEGEncoderSelection::requireHardware
                                     ? "MJPEG"
                                     : "MJPEG (software encoder permitted)";
                        },
                        [](const Minicap&) -> std::string { return "Minicap"; },
                        [](const BGRA&) -> std::string { return "BGRA"; },
                    },
                    value_);
}

}  // namespace vn

std::size_t std::hash<vn::VideoStreamFormat>::operator()(const vn::VideoStreamFormat& format) const noexcept {
  std::size_t payload = 0;
  if (const auto* video = std::get_if<vn::VideoStreamFormat::CompressedVideo>(&format.value())) {
    // The factor 16 leaves the transport its own range below the codec: hevc over fmp4 gives 1 *
    // 16 + 2 = 18.
    payload = static_cast<std::size_t>(video->codec) * 16 + static_cast<std::size_t>(video->transport);
  } else if (const auto* mjpeg = std::get_if<vn::VideoStreamFormat::MJPEG>(&format.value())) {
    payload = static_cast<std::size_t>(mjpeg->encoder);
  }
  // Payloads stay below 1024, so different formats get different hashes: MJPEG with allowSoftware
  // gives 1 * 1024 + 1 = 1025.
  return format.value().index() * 1024 + payload;
}
