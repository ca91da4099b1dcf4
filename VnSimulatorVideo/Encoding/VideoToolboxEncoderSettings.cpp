/*
 * Turns a stream's format, rate control, cadence and sink into the dictionaries that create and
 * configure a compression session. The encoder requirements decide whether a software encoder may
 * be used, and the fallback serves a second creation attempt for compressed video bound for a
 * file. Session properties for compressed video take in the bit rate and hard limit worked out by
 * the rate control step, while other formats map the rate control straight to a quality or a bit
 * rate. The results depend only on the struct's fields and the output size passed in, and nothing
 * here changes state.
 */
#include "VnSimulatorVideo/Encoding/VideoToolboxEncoderSettings.h"

#include <cmath>
#include <limits>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnSimulatorVideo/Encoding/VideoColorDescription.h"
#include "vnp/vt/Base.h"

namespace vn {
namespace {

namespace vt = vnp::vt;
using Dict = vnp::cf::Dict;

// A double cannot hold 2^63 − 1, so this literal rounds up to 2^63. The test against it must
// therefore be "at least", which catches every double too large to cast.
constexpr double kInt64Limit = 9223372036854775807.0;

std::int64_t saturated(double value) {
  // The negated comparison also sends NaN to 0, since casting NaN to an integer is undefined.
  if (!(value > 0)) return 0;
  if (value >= kInt64Limit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

bool isCompressedVideo(const VideoStreamFormat& format) {
  return std::holds_alternative<VideoStreamFormat::CompressedVideo>(format.value());
}

}  // namespace

Dict VideoToolboxEncoderSettings::encoderRequirements() const {
  const Dict requireHardware{{vt::kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder, true}};
  return std::visit(Overloaded{
                        [&](const VideoStreamFormat::CompressedVideo&) {
                          // Only a live sink asks for low-latency rate control; a recording
                          // settles for the hardware requirement alone.
                          if (sink == VideoEncodeSink::file) return requireHardware;
                          return Dict{{vt::kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder, true},
                                      {vt::kVideoEncoderRequirement_EnableLowLatencyRateControl, true}};
                        },
                        [&](const VideoStreamFormat::MJPEG& mjpeg) {
                          // "Enable" prefers hardware but lets a software encoder serve, where
                          // "Require" makes session creation fail without hardware.
                          if (mjpeg.encoder == MJPEGEncoderSelection::requireHardware) return requireHardware;
                          return Dict{{vt::kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder, true}};
                        },
                        [&](const auto&) { return requireHardware; },
                    },
                    format.value());
}

std::optional<Dict> VideoToolboxEncoderSettings::fallbackEncoderRequirements() const {
  // Live streams and the other formats get no fallback, so for them a first refusal is final.
  if (isCompressedVideo(format) && sink == VideoEncodeSink::file) {
    return Dict{{vt::kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder, true}};
  }
  return std::nullopt;
}

Dict VideoToolboxEncoderSettings::sessionProperties(std::int64_t outputWidth, std::int64_t outputHeight) const {
  Dict properties{{vt::kCompressionPropertyKey_RealTime, true},
                  {vt::kCompressionPropertyKey_MaxKeyFrameIntervalDuration, keyFrameInterval}};
  // Without an eager cadence there is no fixed rate to announce, so the key stays unset.
  if (const auto* eager = cadence.asEager()) {
    properties[vt::kCompressionPropertyKey_ExpectedFrameRate] = eager->framesPerSecond;
  }
  if (const auto* compressed = std::get_if<VideoStreamFormat::CompressedVideo>(&format.value())) {
    // Without reordering, samples leave in the order their frames went in.
    properties[vt::kCompressionPropertyKey_AllowFrameReordering] = false;
    if (sink == VideoEncodeSink::live) properties[vt::kCompressionPropertyKey_MaxFrameDelayCount] = 0;
    properties.merge(rateControlProperties(outputWidth, outputHeight));
    const VideoColorDescription& color = VideoColorDescription::sRGB;
    properties[vt::kCompressionPropertyKey_ColorPrimaries] = color.primaries;
    properties[vt::kCompressionPropertyKey_TransferFunction] = color.transferFunction;
    properties[vt::kCompressionPropertyKey_YCbCrMatrix] = color.matrix;
    if (compressed->codec == VideoStreamCodec::h264) {
      properties[vt::kCompressionPropertyKey_ProfileLevel] = vt::kProfileLevel_H264_High_AutoLevel;
      properties[vt::kCompressionPropertyKey_H264EntropyMode] = vt::kH264EntropyMode_CABAC;
    } else {
      properties[vt::kCompressionPropertyKey_AllowOpenGOP] = false;
      properties[vt::kCompressionPropertyKey_ProfileLevel] = vt::kProfileLevel_HEVC_Main_AutoLevel;
    }
    return properties;
  }
  // For the remaining formats the quality goes to the encoder unclamped, and no data rate limit is
  // set.
  std::visit(
      Overloaded{
          [&](const VideoStreamRateControl::Quality& quality) {
            properties[vt::kCompressionPropertyKey_Quality] = quality.value;
          },
          [&](const VideoStreamRateControl::Bitrate& bitrate) {
            properties[vt::kCompressionPropertyKey_AverageBitRate] = bitrate.value;
          },
          [&](const VideoStreamRateControl::Automatic&) { properties[vt::kCompressionPropertyKey_Quality] = 0.75; },
      },
      rateControl.value());
  return properties;
}

Dict VideoToolboxEncoderSettings::rateControlProperties(std::int64_t outputWidth, std::int64_t outputHeight) const {
  // Automatic gives the same rate as a quality of 0.75 in averageBitRate. At 1920 × 1080 it is
  // 8,294,400 bits per second, and the hard limit below becomes 8,294,400 × 3 / 16 = 1,555,200
  // bytes per second.
  const std::int64_t bitsPerSecond =
      std::visit(Overloaded{
                     [&](const VideoStreamRateControl::Quality& quality) {
                       return averageBitRate(outputWidth, outputHeight, quality.value);
                     },
                     [&](const VideoStreamRateControl::Bitrate& bitrate) { return bitrate.value; },
                     [&](const VideoStreamRateControl::Automatic&) {
                       return saturated(static_cast<double>(outputWidth) * static_cast<double>(outputHeight) * 4);
                     },
                 },
                 rateControl.value());
  // A hard limit of 1.5 times the average, in bytes per second; saturates rather than overflows.
  const auto limit = static_cast<__int128>(bitsPerSecond) * 3 / 16;
  const std::int64_t bytesPerSecond = limit > std::numeric_limits<std::int64_t>::max()
                                          ? std::numeric_limits<std::int64_t>::max()
                                          : static_cast<std::int64_t>(limit);
  // The limit is a pair of bytes and seconds, so it applies to each window of one second.
  return {{vt::kCompressionPropertyKey_AverageBitRate, bitsPerSecond},
          {vt::kCompressionPropertyKey_DataRateLimits, vnp::cf::Array{bytesPerSecond, 1}}};
}

std::int64_t VideoToolboxEncoderSettings::averageBitRate(std::int64_t width, std::int64_t height, double quality) {
  // NaN fails both comparisons and ends at 0.01. A quality of 0.5 at 1280 × 720 gives 0.5 ×
  // 3,686,400 / 0.75 = 2,457,600 bits per second.
  const double q = quality > 1 ? 1 : (quality > 0.01 ? quality : 0.01);
  return saturated(q * (static_cast<double>(width) * static_cast<double>(height) * 4) / 0.75);
}

}  // namespace vn
