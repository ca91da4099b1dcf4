// What an encoder is asked for, by stream format and sink: the encoder requirements, a fallback for
// recordings, and every session property.
#pragma once

#include <cstdint>
#include <optional>

#include "VnSimulatorVideo/Cadence/VideoStreamCadence.h"
#include "VnVideoCore/Commands/VideoStreamConfiguration.h"
#include "VnVideoCore/Commands/VideoStreamFormat.h"
#include "vnp/cf/Value.h"

namespace vn {

// Where encoded samples go: a live byte sink, where latency matters, or a recording file.
enum class VideoEncodeSink { live, file };

struct VideoToolboxEncoderSettings {
  VideoStreamFormat format;
  VideoStreamRateControl rateControl;
  // Seconds.
  double keyFrameInterval = 4.0;
  VideoStreamCadence cadence;
  VideoEncodeSink sink = VideoEncodeSink::live;

  vnp::cf::Dict encoderRequirements() const;
  std::optional<vnp::cf::Dict> fallbackEncoderRequirements() const;
  vnp::cf::Dict sessionProperties(std::int64_t outputWidth, std::int64_t outputHeight) const;
  vnp::cf::Dict rateControlProperties(std::int64_t outputWidth, std::int64_t outputHeight) const;

  // q × (w × h × 4) ÷ 0.75 bits per second, q clamped to [0.01, 1]; saturates at the 64-bit range.
  static std::int64_t averageBitRate(std::int64_t width, std::int64_t height, double quality);
};

}  // namespace vn
