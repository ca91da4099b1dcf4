// The frame pusher of every encoded format: converts each frame to 4:2:0 at the output size, stamps
// it in the stream's time base and submits it to a compression session, whose output handler hands
// the sample to the sample consumer and counts the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/EncoderStatsRecorder.h"
#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/PixelBufferConverter.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxEncoderSettings.h"
#include "vnp/vt/CompressionSession.h"

namespace vn {

class VideoToolboxFramePusher final : public FramePusher, public std::enable_shared_from_this<VideoToolboxFramePusher> {
 public:
  VideoToolboxFramePusher(VideoToolboxEncoderSettings settings, std::optional<double> scaleFactor,
                          std::uint32_t videoCodec, std::shared_ptr<EncodedSampleConsumer> encodedSampleConsumer,
                          Logger logger, std::shared_ptr<EncoderStatsRecorder> statsRecorder);

  void setup(const VideoFrameSource& source, const VideoStreamEdgeInsets& edgeInsets) override;
  void tearDown() override;
  // A JPEG is checked once submitted and its sample withheld when torn; a frame of a codec that
  // builds on earlier frames is converted and checked before the encoder takes it.
  bool writeEncodedFrame(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, std::uint64_t frameNumber,
                         double timeAtFirstFrame, double frameDuration, bool forceKeyFrame,
                         const FrameReadVerdict& verdict) override;
  void warm(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer) override;
  void completeFrames() override;
  void recordTornFrame() override;
  std::optional<VideoEncoderStats> currentStats() const override;

  // The size of the encoded frames, known after setup.
  std::int64_t outputWidth() const { return outputWidth_; }
  std::int64_t outputHeight() const { return outputHeight_; }

 private:
  // The converted frame, or the input when conversion fails (logged only when `logs`).
  std::shared_ptr<vnp::cv::PixelBuffer> converted(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, bool logs);

  VideoToolboxEncoderSettings settings_;
  std::optional<double> scaleFactor_;
  std::uint32_t videoCodec_;
  std::shared_ptr<EncodedSampleConsumer> encodedSampleConsumer_;
  Logger logger_;
  std::shared_ptr<vnp::vt::CompressionSession> compressionSession_;
  std::shared_ptr<PixelBufferConverter> converter_;
  std::shared_ptr<EncoderStatsRecorder> statsRecorder_;
  std::int64_t outputWidth_ = 0;
  std::int64_t outputHeight_ = 0;
};

// The encoded size of a source: the content (scaled by a factor strictly between 0 and 1) inside the
// insets, each side rounded up to even. Absent when it overflows or leaves 32 bits.
struct EncodedFrameSize {
  std::int64_t contentWidth = 0;
  std::int64_t contentHeight = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool scaled = false;
};
std::optional<EncodedFrameSize> encodedFrameSize(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                 const VideoStreamEdgeInsets& edgeInsets,
                                                 std::optional<double> scaleFactor);

// floor(factor × length) when 0 < factor < 1 (and the result is finite), else the length.
std::int64_t scaledLength(std::int64_t length, std::optional<double> scaleFactor);

}  // namespace vn
