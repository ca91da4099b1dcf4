// What the video stream hands its frames to: an encoder (or the raw pixel writer) prepared for one
// source geometry.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnSimulatorVideo/Encoding/FrameReadVerdict.h"
#include "VnSimulatorVideo/Encoding/VideoEncoderStats.h"
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"
#include "VnSimulatorVideo/Encoding/VideoStreamEdgeInsets.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn {

class FramePusher {
 public:
  virtual ~FramePusher();
  // Prepares the pusher for frames of that source.
  virtual void setup(const VideoFrameSource& source, const VideoStreamEdgeInsets& edgeInsets) = 0;
  // Finishes and releases what setup made; the pusher is not used afterwards.
  virtual void tearDown() = 0;
  // False when the verdict found the frame torn: nothing of it is sent, and an encoder that builds on
  // earlier frames has not taken it.
  virtual bool writeEncodedFrame(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer, std::uint64_t frameNumber,
                                 double timeAtFirstFrame, double frameDuration, bool forceKeyFrame,
                                 const FrameReadVerdict& verdict) = 0;
  // One throw-away frame, so that the first real one is not slowed by start-up.
  virtual void warm(const std::shared_ptr<vnp::cv::PixelBuffer>& pixelBuffer) = 0;
  // Returns once every frame given so far has been processed.
  virtual void completeFrames() = 0;
  virtual void recordTornFrame() = 0;
  virtual std::optional<VideoEncoderStats> currentStats() const = 0;
};

}  // namespace vn
