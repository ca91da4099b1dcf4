// Images as recipes: a surface or a bitmap, turned by an EXIF orientation, moved by an affine
// transform, cropped or scaled by a filter. Nothing is read until a context renders the image, so
// a render reads the surface's pixels as they are then. Coordinates have their origin at the
// bottom left (y up); a surface's first row is on top.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vnp/cg/Geometry.h"
#include "vnp/cg/Image.h"
#include "vnp/iosurface/Surface.h"

namespace vnp::ci {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
};

class Image {
 public:
  struct Node;

  // The surface's pixels with extent (0, 0, width, height), tagged with the colour space.
  static std::shared_ptr<const Image> withIOSurface(std::shared_ptr<iosurface::Surface> surface,
                                                    cg::ColorSpaceRef colorSpace);

  cg::CGRect extent() const;
  // Displayed upright as an image stored with that EXIF orientation (1...8) would be: 6 turns a
  // quarter clockwise, 8 a quarter counter-clockwise, 3 a half turn; 2, 4, 5 and 7 mirror. The
  // result's extent starts at (0, 0); other numbers give the image unchanged.
  std::shared_ptr<const Image> byApplyingOrientation(int orientation) const;
  std::shared_ptr<const Image> byCroppingToRect(cg::CGRect rect) const;
  // Whole-pixel moves, quarter turns and mirrors are exact; other transforms sample the nearest
  // pixel.
  std::shared_ptr<const Image> byApplyingTransform(AffineTransform transform) const;

  const std::shared_ptr<const Node>& node() const { return node_; }
  explicit Image(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

 private:
  std::shared_ptr<const Node> node_;
};
using ImageRef = std::shared_ptr<const Image>;

inline constexpr std::string_view kCIInputImageKey = "inputImage";

// Only "CILanczosScaleTransform" (inputImage, inputScale, inputAspectRatio): scales by inputScale
// vertically and by inputScale × inputAspectRatio horizontally with a Lanczos-3 kernel.
class Filter {
 public:
  // Null for any other name.
  static std::shared_ptr<Filter> withName(std::string_view name);

  void setImage(std::string_view key, ImageRef image);
  void setNumber(std::string_view key, double value);
  // Null without an input image or with a scale that is not a positive finite number.
  ImageRef outputImage() const;

 private:
  Filter() = default;
  ImageRef input_;
  double scale_ = 1;
  double aspectRatio_ = 1;
};

namespace testing {
// How many filters this process has made.
std::uint64_t filtersMade();
// Called each time a render starts reading a surface's pixels; empty to remove.
void setSurfaceReadHook(std::function<void(iosurface::Surface&)> hook);
}  // namespace testing

}  // namespace vnp::ci
