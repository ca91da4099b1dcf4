// What a video stream produces: format, frame rate, rate control, scale, key-frame spacing and
// the display it streams. Plain values with equality, hashing and a one-line text form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnVideoCore/Commands/VideoStreamFormat.h"

namespace vn {

class VideoStreamRateControl {
 public:
  struct Quality {
    double value;
    bool operator==(const Quality&) const = default;
  };
  // Bits per second.
  struct Bitrate {
    std::int64_t value;
    bool operator==(const Bitrate&) const = default;
  };
  struct Automatic {
    bool operator==(const Automatic&) const = default;
  };
  using Value = std::variant<Quality, Bitrate, Automatic>;

  static VideoStreamRateControl quality(double value) { return VideoStreamRateControl(Quality{value}); }
  static VideoStreamRateControl bitrate(std::int64_t value) { return VideoStreamRateControl(Bitrate{value}); }
  static VideoStreamRateControl automatic() { return VideoStreamRateControl(Automatic{}); }

  const Value& value() const { return value_; }
  bool operator==(const VideoStreamRateControl&) const = default;

  // "Quality 0.6", "Bitrate 2.5 Mbps", "Bitrate 800 kbps", "Automatic".
  std::string description() const;

 private:
  explicit VideoStreamRateControl(Value value) : value_(value) {}
  Value value_;
};

struct VideoEncodeOptions {
  // Fixed frame rate; absent (or below 1): frames follow the display's own updates.
  std::optional<std::int64_t> framesPerSecond;
  // Output size as a fraction of the display's pixel size; absent: full size.
  std::optional<double> scaleFactor;
  VideoStreamRateControl rateControl = VideoStreamRateControl::automatic();
  // The longest time between two key frames, in seconds.
  double keyFrameRate = 4.0;

  // Absent rate control is automatic, absent key-frame rate 4 seconds.
  static VideoEncodeOptions make(std::optional<std::int64_t> framesPerSecond = std::nullopt,
                                 std::optional<VideoStreamRateControl> rateControl = std::nullopt,
                                 std::optional<double> scaleFactor = std::nullopt,
                                 std::optional<double> keyFrameRate = std::nullopt);

  bool operator==(const VideoEncodeOptions&) const = default;
};

struct VideoStreamConfiguration {
  VideoStreamFormat format;
  VideoEncodeOptions encodeOptions;
  DisplaySelection display;

  static VideoStreamConfiguration make(VideoStreamFormat format, VideoEncodeOptions encodeOptions,
                                       DisplaySelection display) {
    return VideoStreamConfiguration{format, encodeOptions, std::move(display)};
  }
  static VideoStreamConfiguration make(VideoStreamFormat format, std::optional<std::int64_t> framesPerSecond,
                                       std::optional<VideoStreamRateControl> rateControl,
                                       std::optional<double> scaleFactor, std::optional<double> keyFrameRate,
                                       DisplaySelection display);

  const std::optional<std::int64_t>& framesPerSecond() const { return encodeOptions.framesPerSecond; }
  const VideoStreamRateControl& rateControl() const { return encodeOptions.rateControl; }
  const std::optional<double>& scaleFactor() const { return encodeOptions.scaleFactor; }
  double keyFrameRate() const { return encodeOptions.keyFrameRate; }

  bool operator==(const VideoStreamConfiguration&) const = default;

  // "Format Minicap | FPS 30 | Rate Control Quality 0.6 | Scale nil | Key frame rate 4.0 | Display active".
  std::string description() const;
};

}  // namespace vn

template <>
struct std::hash<vn::VideoStreamRateControl> {
  std::size_t operator()(const vn::VideoStreamRateControl& rateControl) const noexcept;
};
template <>
struct std::hash<vn::VideoEncodeOptions> {
  std::size_t operator()(const vn::VideoEncodeOptions& options) const noexcept;
};
template <>
struct std::hash<vn::VideoStreamConfiguration> {
  std::size_t operator()(const vn::VideoStreamConfiguration& configuration) const noexcept;
};
