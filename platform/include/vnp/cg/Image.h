// Bitmap images, colour spaces and bitmap drawing contexts. An image is immutable 8-bit BGRA,
// alpha premultiplied and stored first in 32-bit little-endian words (bitmap information 0x2002),
// rows top first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cg/Geometry.h"

struct _cairo;  // cairo_t, the stand-in's drawing context

namespace vnp::ct {
class Line;
}

namespace vnp::cg {

inline constexpr std::uint32_t kCGImageAlphaPremultipliedFirst = 2;
inline constexpr std::uint32_t kCGBitmapByteOrder32Little = 0x2000;
// The one layout images and bitmap contexts have here.
inline constexpr std::uint32_t kBitmapInfoPremultipliedFirst32Little =
    kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;

inline constexpr std::string_view kCGColorSpaceSRGB = "kCGColorSpaceSRGB";
inline constexpr std::string_view kCGColorSpaceDeviceRGB = "kCGColorSpaceDeviceRGB";

// A colour space is a tag: pixels are never converted between spaces.
class ColorSpace {
 public:
  explicit ColorSpace(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

ColorSpaceRef ColorSpaceCreateDeviceRGB();
// sRGB or device RGB by name; null for any other name.
ColorSpaceRef ColorSpaceCreateWithName(std::string_view name);

class Image {
 public:
  // Null when the sizes are zero, the rows are shorter than the width or the pixels too few.
  static std::shared_ptr<const Image> make(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                           std::vector<std::uint8_t> pixels, ColorSpaceRef colorSpace);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  std::uint32_t bitmapInfo() const { return kBitmapInfoPremultipliedFirst32Little; }
  const ColorSpaceRef& colorSpace() const { return colorSpace_; }
  const std::uint8_t* pixels() const { return pixels_.data(); }
  const std::uint8_t* row(std::size_t y) const { return pixels_.data() + y * bytesPerRow_; }

 private:
  Image() = default;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::size_t bytesPerRow_ = 0;
  std::vector<std::uint8_t> pixels_;
  ColorSpaceRef colorSpace_;
};
using ImageRef = std::shared_ptr<const Image>;

inline std::size_t ImageGetWidth(const ImageRef& image) { return image ? image->width() : 0; }
inline std::size_t ImageGetHeight(const ImageRef& image) { return image ? image->height() : 0; }

// The part of the image inside the rectangle (top-left origin, in pixels), made integral and cut
// to the image; null when nothing is left or a value is not finite.
ImageRef ImageCreateWithImageInRect(const ImageRef& image, CGRect rect);

enum class InterpolationQuality : std::int32_t { defaultQuality = 0, none = 1, low = 2, high = 3, medium = 4 };

// A drawing context over a bitmap of its own or over memory it is given. Coordinates have their
// origin at the bottom left until the transform is changed.
class BitmapContext {
 public:
  // Only 8 bits per component, an RGB colour space and bitmap information 0x2002 are accepted;
  // bytesPerRow 0 lets the context choose. Null for anything else or when the bitmap cannot be
  // had.
  static std::shared_ptr<BitmapContext> create(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                               std::size_t bytesPerRow, ColorSpaceRef colorSpace,
                                               std::uint32_t bitmapInfo);
  // Draws straight into `data`, which must hold bytesPerRow × height bytes and outlive the context.
  // The same checks as create(); bytesPerRow must be a multiple of 4 of at least width × 4.
  static std::shared_ptr<BitmapContext> createWithData(void* data, std::size_t width, std::size_t height,
                                                       std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                                       ColorSpaceRef colorSpace, std::uint32_t bitmapInfo);
  ~BitmapContext();
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;

  void setInterpolationQuality(InterpolationQuality quality) { quality_ = quality; }
  // Stretches the whole image into the rectangle.
  void drawImage(CGRect rect, const ImageRef& image);
  // A copy of the bitmap as it stands; null when the copy cannot be had.
  ImageRef createImage() const;

  // User space to the bitmap's pixels (origin top left, y down), as an affine matrix.
  struct Transform {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  };
  // Changes of the user space, applied before what is already set.
  void translateCTM(CGFloat tx, CGFloat ty);
  void scaleCTM(CGFloat sx, CGFloat sy);
  // Components on 0-1, not premultiplied.
  void setFillColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
  // A rectangle or ellipse with a non-finite value is not drawn.
  void fillRect(CGRect rect);
  void fillEllipseInRect(CGRect rect);
  // Makes the rectangle fully transparent.
  void clearRect(CGRect rect);

 private:
  friend class vnp::ct::Line;
  BitmapContext() = default;
  // A cairo context for one drawing, set to the user space; the caller destroys it.
  ::_cairo* userSpace() const;
  struct Surface;
  std::unique_ptr<Surface> surface_;
  static Transform bottomLeftOrigin(std::size_t height);
  Transform ctm_;
  struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
  } fill_;
  ColorSpaceRef colorSpace_;
  InterpolationQuality quality_ = InterpolationQuality::defaultQuality;
};

namespace testing {
// Makes sRGB creation by name fail while set.
void setSRGBCreationFails(bool fails);
// How many bitmap contexts this process has made.
std::uint64_t bitmapContextsMade();
}  // namespace testing

}  // namespace vnp::cg
