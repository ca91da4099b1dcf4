// What the stream asks of the overlay renderer: a buffer laid out for a canvas, and a snapshot
// drawn for the screen alone (screenshots of a letterboxed stream).
#pragma once

#include <cstdint>
#include <memory>

#include "vnp/cv/PixelBuffer.h"

namespace vn {

class OverlayLayout {
 public:
  virtual ~OverlayLayout();
  // A premultiplied BGRA buffer of the canvas size, drawn into whenever the overlay changes.
  virtual std::shared_ptr<vnp::cv::PixelBuffer> layOut(std::int64_t screenPixelWidth, std::int64_t screenPixelHeight,
                                                       std::int64_t canvasPixelWidth,
                                                       std::int64_t canvasPixelHeight) = 0;
  virtual std::shared_ptr<vnp::cv::PixelBuffer> snapshot(std::int64_t screenPixelWidth,
                                                         std::int64_t screenPixelHeight) = 0;
};

}  // namespace vn
