// What a video stream carries: compressed video in a transport, MJPEG, minicap or raw BGRA.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "VnVideoCore/Commands/VideoStreamCodec.h"

namespace vn {

struct VideoStreamFrameWriters;

// Which JPEG encoder an MJPEG stream may use; matters only to the encoder.
enum class MJPEGEncoderSelection { requireHardware, allowSoftware };

class VideoStreamFormat {
 public:
  struct CompressedVideo {
    VideoStreamCodec codec;
    VideoStreamTransport transport;
    bool operator==(const CompressedVideo&) const = default;
  };
  struct MJPEG {
    MJPEGEncoderSelection encoder;
    bool operator==(const MJPEG&) const = default;
  };
  struct Minicap {
    bool operator==(const Minicap&) const = default;
  };
  struct BGRA {
    bool operator==(const BGRA&) const = default;
  };
  using Value = std::variant<CompressedVideo, MJPEG, Minicap, BGRA>;

  static VideoStreamFormat compressedVideo(VideoStreamCodec withCodec, VideoStreamTransport transport) {
    return VideoStreamFormat(CompressedVideo{withCodec, transport});
  }
  static VideoStreamFormat mjpeg(MJPEGEncoderSelection encoder) { return VideoStreamFormat(MJPEG{encoder}); }
  static VideoStreamFormat minicap() { return VideoStreamFormat(Minicap{}); }
  static VideoStreamFormat bgra() { return VideoStreamFormat(BGRA{}); }

  const Value& value() const { return value_; }
  bool operator==(const VideoStreamFormat&) const = default;

  // "h264 over annex-b", "MJPEG", "MJPEG (software encoder permitted)", "Minicap", "BGRA".
  std::string description() const;

  // New writers for one run of a stream.
  VideoStreamFrameWriters frameWriters() const;

 private:
  explicit VideoStreamFormat(Value value) : value_(value) {}
  Value value_;
};

// The writers of compressed video in a transport: annex-B has no timed-metadata writer; MPEG-TS and
// fragmented MP4 give one new object in both roles.
VideoStreamFrameWriters frameWriters(VideoStreamTransport transport, VideoStreamCodec codec);

}  // namespace vn

template <>
struct std::hash<vn::VideoStreamFormat> {
  std::size_t operator()(const vn::VideoStreamFormat& format) const noexcept;
};
