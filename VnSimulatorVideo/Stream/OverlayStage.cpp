/*
 * Keeps one overlay buffer installed in the compositor. A layout change and a buffer handed in
 * from outside both end in apply, which decides whether the frame contents changed and whether a
 * key frame is needed. The layout pointer has its own lock and is copied out before use, so
 * drawing never runs under that lock.
 */
#include "VnSimulatorVideo/Stream/OverlayStage.h"

namespace vn {

namespace cv = vnp::cv;

void OverlayStage::setLayout(std::shared_ptr<OverlayLayout> layout) {
  vnbase::MutexLock lock(layoutLock_);
  layout_ = std::move(layout);
}

std::shared_ptr<OverlayLayout> OverlayStage::layout() const {
  vnbase::MutexLock lock(layoutLock_);
  return layout_;
}

std::optional<OverlayStage::Change> OverlayStage::layOut(const VideoFrameSource& screen,
                                                         const VideoFrameSource& canvas) {
  std::shared_ptr<OverlayLayout> renderer = layout();
  if (!renderer) return std::nullopt;
  std::shared_ptr<cv::PixelBuffer> buffer = renderer->layOut(screen.width, screen.height, canvas.width, canvas.height);
  if (buffer) {
    // The size is recorded before apply checks it, so a fresh layout passes. After an 800x600
    // layout, a 600x800 buffer handed in later is dropped and the installed one stays.
    overlaySize_ = std::pair{static_cast<std::int64_t>(buffer->width()), static_cast<std::int64_t>(buffer->height())};
  }
  return apply(std::move(buffer));
}

std::optional<OverlayStage::Change> OverlayStage::apply(std::shared_ptr<cv::PixelBuffer> buffer) {
  if (!buffer) {
    const bool hadBuffer = compositor_.overlayBuffer != nullptr;
    compositor_.overlayBuffer.reset();
    return Change{"cleared", hadBuffer};
  }
  if (overlaySize_ && (overlaySize_->first != static_cast<std::int64_t>(buffer->width()) ||
                       overlaySize_->second != static_cast<std::int64_t>(buffer->height()))) {
    logger_->log("Ignoring an overlay laid out for an earlier canvas");
    return std::nullopt;
  }
  // The same buffer object means it was redrawn in place, so no key frame is asked for.
  if (compositor_.overlayBuffer == buffer) return Change{"contents updated", false};
  compositor_.overlayBuffer = std::move(buffer);
  return Change{"buffer swapped", true};
}

std::vector<std::uint8_t> OverlayStage::screenshotPNG(cv::PixelBuffer& frame,
                                                      const std::optional<VideoFrameSource>& screen) {
  std::shared_ptr<OverlayLayout> renderer = layout();
  std::shared_ptr<cv::PixelBuffer> screenOverlay;
  if (compositor_.letterboxes() && compositor_.overlayBuffer && renderer && screen) {
    screenOverlay = renderer->snapshot(screen->width, screen->height);
  }
  frame.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  std::vector<std::uint8_t> png;
  // The frame must be unlocked on the throwing path too, hence the catch and rethrow.
  try {
    png = compositor_.screenshotPNG(frame, screenOverlay.get());
  } catch (...) {
    frame.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    throw;
  }
  frame.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  return png;
}

void OverlayStage::clear() {
  compositor_.dropPool();
  compositor_.overlayBuffer.reset();
}

}  // namespace vn
