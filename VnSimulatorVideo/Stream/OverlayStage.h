// The overlay's way into a video stream's frames: the attached layout (set from any thread), the
// size it last laid its buffer out for, and the compositor that blends that buffer and the edge
// insets into each frame and screenshot. Used on the stream's actor, except for the layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"
#include "VnSimulatorVideo/Encoding/VideoStreamEdgeInsets.h"
#include "VnSimulatorVideo/Overlay/OverlayCompositor.h"
#include "VnSimulatorVideo/Overlay/OverlayLayout.h"
#include "vnbase/threading/Mutex.h"
#include "vnbase/threading/ThreadSafety.h"
#include "vnp/cv/PixelBuffer.h"

namespace vn {

class OverlayStage {
 public:
  struct Change {
    // "contents updated", "buffer swapped" or "cleared".
    std::string text;
    bool needsKeyFrame = false;
  };

  OverlayStage(VideoStreamEdgeInsets edgeInsets, Logger logger) : logger_(std::move(logger)), compositor_(edgeInsets) {}

  // From any thread.
  void setLayout(std::shared_ptr<OverlayLayout> layout);
  // Lays the attached layout out for the screen and the canvas and installs its buffer; nothing
  // when no layout is attached.
  std::optional<Change> layOut(const VideoFrameSource& screen, const VideoFrameSource& canvas);
  // Installs, refreshes or (with null) removes the overlay buffer; nothing for a buffer laid out for
  // an earlier canvas.
  std::optional<Change> apply(std::shared_ptr<vnp::cv::PixelBuffer> buffer);

  // PNG bytes of the frame as composited. A letterboxed screenshot has the screen's size, so its
  // overlay is drawn afresh for that size.
  std::vector<std::uint8_t> screenshotPNG(vnp::cv::PixelBuffer& frame, const std::optional<VideoFrameSource>& screen);
  // At the stop: no pool and no overlay buffer.
  void clear();

  OverlayCompositor& compositor() { return compositor_; }

 private:
  std::shared_ptr<OverlayLayout> layout() const;

  const Logger logger_;
  mutable vnbase::Mutex layoutLock_;
  std::shared_ptr<OverlayLayout> layout_ VN_GUARDED_BY(layoutLock_);
  std::optional<std::pair<std::int64_t, std::int64_t>> overlaySize_;
  OverlayCompositor compositor_;
};

}  // namespace vn
