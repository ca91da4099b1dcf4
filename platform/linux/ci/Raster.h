// Pixels of a rendered image: premultiplied BGRA, top row first, covering the whole pixels from
// (x, y) to (x + width, y + height) in y-up coordinates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vnp/ci/Image.h"

namespace vnp::ci {

struct Image::Node {
  enum class Kind { surface, orientation, transform, crop, lanczos };
  Kind kind = Kind::surface;
  cg::CGRect extent;
  std::shared_ptr<const Node> input;
  std::shared_ptr<iosurface::Surface> surface;
  cg::ColorSpaceRef colorSpace;
  int orientation = 1;
  AffineTransform transform;
};

struct Raster {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t* row(std::int64_t index) { return pixels.data() + index * width * 4; }
  const std::uint8_t* row(std::int64_t index) const { return pixels.data() + index * width * 4; }
};

// Copies what the two have in common, pixel for pixel.
void copyOverlap(const Raster& from, Raster& to);
// Every pixel of the image's extent, reading surfaces now; none when the image cannot be had.
std::optional<Raster> renderRaster(const Image& image);

}  // namespace vnp::ci
