// Renders images (see Image.h) into bitmaps, and a composed picture into a BGRA pixel buffer: a frame turned upright by
// an EXIF orientation and scaled into a rectangle, an optional opaque black backdrop, and an optional premultiplied
// overlay blended source-over at the lower-left corner. Rectangles are raster coordinates (y down) and land on whole
// pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vnp/cg/Geometry.h"
#include "vnp/cg/Image.h"
#include "vnp/ci/Image.h"
#include "vnp/cv/PixelBuffer.h"

namespace vnp::ci {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Picture {
  cv::PixelBuffer* frame = nullptr;
  // 1 upright, 6 a quarter turn clockwise, 3 a half turn, 8 a quarter turn counter-clockwise.
  int exifOrientation = 1;
  // Where the upright frame lands; scaled to fit it.
  Rect frameRect;
  std::optional<Rect> blackBackdrop;
  cv::PixelBuffer* overlay = nullptr;
};

class Context {
 public:
  static std::shared_ptr<Context> create();

  // Everything the picture does not cover comes out transparent black. Only BGRA buffers;
  // kReturnInvalidPixelFormat otherwise.
  cv::Return render(const Picture& picture, cv::PixelBuffer& destination);

  // The part of the image inside the rectangle (y up, made integral) as a bitmap, reading any
  // surface as it is now; transparent where the image has no pixels. Null for a rectangle that
  // is empty, not finite or larger than 16384 pixels on a side or 64 Mi pixels in all, or when
  // the image cannot be rendered.
  cg::ImageRef createCGImage(const ImageRef& image, cg::CGRect fromRect) const;

  ~Context();

  class TurnHelper;

 private:
  Context();
  std::vector<std::uint8_t> upright_;
  std::unique_ptr<TurnHelper> turnHelper_;
};

}  // namespace vnp::ci
