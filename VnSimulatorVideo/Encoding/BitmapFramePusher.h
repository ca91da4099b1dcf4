// The frame pusher of raw BGRA streams: writes each frame's memory unchanged to the byte sink,
// scaled first when a factor below 1 applies.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/PixelBufferConverter.h"

namespace vn {

class BitmapFramePusher final : public FramePusher {
 public:
  BitmapFramePusher(std::shared_ptr<DataConsumer> consumer, std::optional<double> scaleFactor, Logger logger)
      : consumer_(std::move(consumer)), scaleFactor_(scaleFactor), logger_(std::move(logger)) {}

  void setup(const VideoFrameSource& source, const VideoStreamEdgeInsets& edgeInsets) override;
  void tearDown() override;
  // A frame that cannot be scaled is dropped with one log line: its size would differ from the one
  // the reader learnt at mount. A live frame is copied before its verdict is asked and the copy sent.
  bool writeEncodedFrame(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, std::uint64_t frameNumber,
                         double timeAtFirstFrame, double frameDuration, bool forceKeyFrame,
                         const FrameReadVerdict& verdict) override;
  void warm(const std::shared_ptr<vnp::cv::PixelBuffer>&) override {}
  void completeFrames() override {}
  void recordTornFrame() override {}
  std::optional<VideoEncoderStats> currentStats() const override { return std::nullopt; }

 private:
  std::shared_ptr<DataConsumer> consumer_;
  std::optional<double> scaleFactor_;
  Logger logger_;
  std::shared_ptr<PixelBufferConverter> scaler_;
  // The checked copy of a frame for a sink that reads the bytes only during the call.
  Bytes checked_;
};

}  // namespace vn
