// Turns the simulator's frame into the picture that is encoded: upright, scaled to the canvas
// (letterboxed with black bars when the aspect differs), placed inside the edge insets, with the
// overlay blended on top. With nothing to do the frame passes through untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "VnSimulatorControl/Display/SimulatorDisplay.h"
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"
#include "VnSimulatorVideo/Encoding/VideoStreamEdgeInsets.h"
#include "vnp/ci/Context.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/cv/PixelBufferPool.h"

namespace vn {

class OverlayCompositor {
 public:
  explicit OverlayCompositor(VideoStreamEdgeInsets edgeInsets) : edgeInsets_(edgeInsets) {}

  // At every mount. Sizes that overflow or exceed the pixel-buffer limits make no pool, so frames
  // pass through.
  void configure(std::int64_t sourceWidth, std::int64_t sourceHeight, SimulatorDisplayRotation rotation,
                 const VideoFrameSource& canvas, std::optional<double> scaleFactor);
  // The buffer to encode: the frame itself, or a fresh buffer of the pool.
  std::shared_ptr<vnp::cv::PixelBuffer> composite(const std::shared_ptr<vnp::cv::PixelBuffer>& frame);
  // PNG bytes of the composited frame. A letterboxed stream's screenshot is the upright frame alone,
  // without bars, with `screenOverlay` (drawn for that size) in place of the overlay buffer. Throws
  // OverlayCompositorError.
  std::vector<std::uint8_t> screenshotPNG(vnp::cv::PixelBuffer& frame, vnp::cv::PixelBuffer* screenOverlay) const;

  std::shared_ptr<vnp::cv::PixelBuffer> overlayBuffer;

  std::int64_t outputWidth() const { return outputWidth_; }
  std::int64_t outputHeight() const { return outputHeight_; }
  SimulatorDisplayRotation rotation() const { return rotation_; }
  bool letterboxes() const { return letterboxes_; }
  std::int64_t screenWidth() const { return screenWidth_; }
  std::int64_t screenHeight() const { return screenHeight_; }
  bool hasPool() const { return pool_ != nullptr; }
  // Dropped at the stream's stop.
  void dropPool() { pool_.reset(); }

 private:
  bool passesThrough(bool letterbox, const vnp::cv::PixelBuffer* overlay) const {
    return overlay == nullptr && edgeInsets_.isZero() && rotation_ == SimulatorDisplayRotation::upright && !letterbox;
  }
  // The picture for an output size, or nothing when the frame is to be used as it is.
  std::optional<vnp::ci::Picture> picture(vnp::cv::PixelBuffer& frame, std::int64_t width, std::int64_t height,
                                          bool letterbox, vnp::cv::PixelBuffer* overlay) const;

  VideoStreamEdgeInsets edgeInsets_;
  std::shared_ptr<vnp::ci::Context> context_;
  std::shared_ptr<vnp::cv::PixelBufferPool> pool_;
  std::int64_t outputWidth_ = 0;
  std::int64_t outputHeight_ = 0;
  SimulatorDisplayRotation rotation_ = SimulatorDisplayRotation::upright;
  bool letterboxes_ = false;
  std::int64_t screenWidth_ = 0;
  std::int64_t screenHeight_ = 0;
};

}  // namespace vn
