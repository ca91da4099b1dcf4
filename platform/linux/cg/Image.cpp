/*
 * Keeps 32-bit pixel images in memory and draws into cairo image surfaces with a y-up user space.
 * An Image owns its bytes, stored top row first, and is built through Image::make, which checks
 * that the rows fit the buffer. A BitmapContext holds its surface, matrix, fill colour and
 * interpolation quality itself; a drawing call builds a temporary cairo_t through userSpace,
 * paints, destroys it and flushes the surface. createImage copies the surface out, so later
 * drawing leaves earlier images unchanged.
 */
#include "vnp/cg/Image.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace vnp::cg {
namespace {

// While true, asking for the sRGB space by name answers null; device RGB is unaffected.
std::atomic<bool> srgbFails{false};
// Counts contexts from both create paths, after their last check, so failed attempts are left out.
std::atomic<std::uint64_t> contextsMade{0};

// cairo refuses larger image surfaces.
constexpr std::size_t kMaxContextSide = 32767;

}  // namespace

// The platform's default user space: origin at the bottom left, y up.
BitmapContext::Transform BitmapContext::bottomLeftOrigin(std::size_t height) {
  // Maps y to height − y: in a context 100 high, user y = 0 is the bottom edge at device y 100,
  // and y = 100 is the top edge at 0.
  return {1, 0, 0, -1, 0, static_cast<double>(height)};
}

namespace {

// Follows cairo's argument order, which puts yx before xy. fromCairo fills Transform in the same
// order; swapping the two in just one of them would break rotations and shears.
cairo_matrix_t cairoMatrix(const BitmapContext::Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.xx, t.yx, t.xy, t.yy, t.x0, t.y0);
  return m;
}

BitmapContext::Transform fromCairo(const cairo_matrix_t& m) { return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }

bool isFinite(CGRect rect) {
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
         std::isfinite(rect.size.height);
}

// NaN is tested first because std::clamp would pass it through; infinities end up at 0 or 1.
double unitComponent(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

}  // namespace

ColorSpaceRef ColorSpaceCreateDeviceRGB() { return std::make_shared<ColorSpace>(std::string(kCGColorSpaceDeviceRGB)); }

ColorSpaceRef ColorSpaceCreateWithName(std::string_view name) {
  if (name == kCGColorSpaceSRGB) {
    if (srgbFails.load()) return nullptr;
    return std::make_shared<ColorSpace>(std::string(name));
  }
  if (name == kCGColorSpaceDeviceRGB) return ColorSpaceCreateDeviceRGB();
  return nullptr;
}

std::shared_ptr<const Image> Image::make(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                                         std::vector<std::uint8_t> pixels, ColorSpaceRef colorSpace) {
  if (width == 0 || height == 0) return nullptr;
  // Bounding width first keeps width * 4 from wrapping in the stride comparison.
  if (width > std::numeric_limits<std::size_t>::max() / 4 || bytesPerRow < width * 4) return nullptr;
  // Divides instead of multiplying, so a huge stride times height cannot overflow. Three rows of
  // 40 bytes need 120: with 120 bytes 40 > 40 is false and passes, with 119 the quotient is 39 and
  // the image is refused.
  if (bytesPerRow > pixels.size() / height) return nullptr;
  auto image = std::shared_ptr<Image>(new Image());
  image->width_ = width;
  image->height_ = height;
  image->bytesPerRow_ = bytesPerRow;
  image->pixels_ = std::move(pixels);
  image->colorSpace_ = colorSpace ? std::move(colorSpace) : ColorSpaceCreateDeviceRGB();
  return image;
}

// The rectangle counts from the top left, as the rows are stored. It grows outwards to whole
// pixels before being cut to the image: x 2.5 with width 3 covers columns 2 to 5, four pixels.
ImageRef ImageCreateWithImageInRect(const ImageRef& image, CGRect rect) {
  if (!image) return nullptr;
  const CGRect whole = CGRectMake(0, 0, static_cast<double>(image->width()), static_cast<double>(image->height()));
  const CGRect cut = CGRectIntersection(CGRectIntegral(rect), whole);
  // The negated comparison also turns away NaN sizes, which must not reach the integer casts
  // below.
  if (CGRectIsNull(cut) || !(cut.size.width >= 1 && cut.size.height >= 1)) return nullptr;
  // Inside the image, so every value is a whole number within its sides.
  const auto x = static_cast<std::size_t>(cut.origin.x);
  const auto y = static_cast<std::size_t>(cut.origin.y);
  const auto width = static_cast<std::size_t>(cut.size.width);
  const auto height = static_cast<std::size_t>(cut.size.height);
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t row = 0; row < height; ++row) {
    // Copies row by row because the source stride may be wider than its pixels; the result is
    // tightly packed and independent of the source.
    std::memcpy(pixels.data() + row * width * 4, image->row(y + row) + x * 4, width * 4);
  }
  return Image::make(width, height, width * 4, std::move(pixels), image->colorSpace());
}

// Ties the cairo surface to the context's lifetime, including the early returns in create, where
// cairo hands back an error surface that still has to be destroyed.
struct BitmapContext::Surface {
  cairo_surface_t* surface = nullptr;
  ~Surface() {
    if (surface) cairo_surface_destroy(surface);
  }
};

std::shared_ptr<BitmapContext> BitmapContext::create(std::size_t width, std::size_t height,
                                                     std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                                     ColorSpaceRef colorSpace, std::uint32_t bitmapInfo) {
  if (bitsPerComponent != 8 || bitmapInfo != kBitmapInfoPremultipliedFirst32Little || !colorSpace) return nullptr;
  if (width == 0 || height == 0 || width > kMaxContextSide || height > kMaxContextSide) return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  // cairo allocates this memory with its own stride, so a caller may pass 0 or exactly that
  // stride: 40 bytes for a width of 10.
  if (bytesPerRow != 0 && bytesPerRow != static_cast<std::size_t>(stride)) return nullptr;
  auto context = std::shared_ptr<BitmapContext>(new BitmapContext());
  context->surface_ = std::make_unique<Surface>();
  context->surface_->surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(context->surface_->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  context->colorSpace_ = std::move(colorSpace);
  context->ctm_ = bottomLeftOrigin(height);
  contextsMade.fetch_add(1);
  return context;
}

// Draws straight into the caller's memory, which is neither copied nor cleared and has to outlive
// the context.
std::shared_ptr<BitmapContext> BitmapContext::createWithData(void* data, std::size_t width, std::size_t height,
                                                             std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                                             ColorSpaceRef colorSpace, std::uint32_t bitmapInfo) {
  if (data == nullptr || bitsPerComponent != 8 || bitmapInfo != kBitmapInfoPremultipliedFirst32Little || !colorSpace) {
    return nullptr;
  }
  if (width == 0 || height == 0 || width > kMaxContextSide || height > kMaxContextSide) return nullptr;
  // cairo takes the stride as an int and wants it aligned to 4 bytes for this format. width * 4
  // cannot overflow, since the side limit was checked just before.
  if (bytesPerRow < width * 4 || bytesPerRow % 4 != 0 || bytesPerRow > std::numeric_limits<int>::max()) return nullptr;
  auto context = std::shared_ptr<BitmapContext>(new BitmapContext());
  context->surface_ = std::make_unique<Surface>();
  context->surface_->surface = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height),
      static_cast<int>(bytesPerRow));
  if (cairo_surface_status(context->surface_->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  context->colorSpace_ = std::move(colorSpace);
  context->ctm_ = bottomLeftOrigin(height);
  contextsMade.fetch_add(1);
  return context;
}

BitmapContext::~BitmapContext() = default;

void BitmapContext::drawImage(CGRect rect, const ImageRef& image) {
  if (!image) return;
  const CGRect target = CGRectStandardize(rect);
  if (!std::isfinite(target.origin.x) || !std::isfinite(target.origin.y) || !std::isfinite(target.size.width) ||
      !std::isfinite(target.size.height) || target.size.width <= 0 || target.size.height <= 0) {
    return;
  }
  // Wraps the image's own bytes without a copy. The const_cast holds because the surface is used
  // purely as a source; it is destroyed before returning, while the image is still referenced.
  cairo_surface_t* source = cairo_image_surface_create_for_data(
      const_cast<std::uint8_t*>(image->pixels()), CAIRO_FORMAT_ARGB32, static_cast<int>(image->width()),
      static_cast<int>(image->height()), static_cast<int>(image->bytesPerRow()));
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(source);
    return;
  }
  cairo_t* cr = userSpace();
  // Image rows run top first, against the user space's y.
  cairo_translate(cr, target.origin.x, target.origin.y + target.size.height);
  // With the origin moved to the target's top edge, the negative y scale lays row 0 there. A 100 ×
  // 50 image in (10, 20, 200, 100) gets origin (10, 120) and scale (2, −2), so its last edge, 50,
  // lands at y = 20.
  cairo_scale(cr, target.size.width / static_cast<double>(image->width()),
              -target.size.height / static_cast<double>(image->height()));
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // Samples past the border repeat the edge pixels; otherwise a scaled image would fade to
  // transparent along its sides.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  switch (quality_) {
    case InterpolationQuality::none:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
      break;
    case InterpolationQuality::low:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_FAST);
      break;
    case InterpolationQuality::high:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_BEST);
      break;
    default:
      cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
      break;
  }
  // In image units, because the scale above already stretches them over the target.
  cairo_rectangle(cr, 0, 0, static_cast<double>(image->width()), static_cast<double>(image->height()));
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  // Finishes pending drawing, so code reading the pixel memory directly sees it.
  cairo_surface_flush(surface_->surface);
}

ImageRef BitmapContext::createImage() const {
  cairo_surface_t* surface = surface_->surface;
  cairo_surface_flush(surface);
  const auto width = static_cast<std::size_t>(cairo_image_surface_get_width(surface));
  const auto height = static_cast<std::size_t>(cairo_image_surface_get_height(surface));
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const std::uint8_t* data = cairo_image_surface_get_data(surface);
  if (!data) return nullptr;
  // Copies whole rows, padding included, which is why the image is given the surface's stride and
  // not width * 4.
  std::vector<std::uint8_t> pixels(data, data + stride * height);
  return Image::make(width, height, stride, std::move(pixels), colorSpace_);
}

// The caller must destroy the returned cairo_t. Source, operator and matrix changes made on it
// vanish with it; ctm_ is what persists between calls.
cairo_t* BitmapContext::userSpace() const {
  cairo_t* cr = cairo_create(surface_->surface);
  const cairo_matrix_t m = cairoMatrix(ctm_);
  cairo_set_matrix(cr, &m);
  return cr;
}

void BitmapContext::translateCTM(CGFloat tx, CGFloat ty) {
  cairo_matrix_t m = cairoMatrix(ctm_);
  // The new step applies before the existing matrix, so distances are in current user units: after
  // scaleCTM(2, 2), a translation by 10 moves 20 device pixels.
  cairo_matrix_translate(&m, tx, ty);
  ctm_ = fromCairo(m);
}

void BitmapContext::scaleCTM(CGFloat sx, CGFloat sy) {
  cairo_matrix_t m = cairoMatrix(ctm_);
  cairo_matrix_scale(&m, sx, sy);
  ctm_ = fromCairo(m);
}

void BitmapContext::setFillColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  // Stored unpremultiplied, as cairo_set_source_rgba expects; cairo multiplies by alpha itself.
  fill_ = {unitComponent(red), unitComponent(green), unitComponent(blue), unitComponent(alpha)};
}

void BitmapContext::fillRect(CGRect rect) {
  if (!isFinite(rect)) return;
  cairo_t* cr = userSpace();
  cairo_set_source_rgba(cr, fill_.red, fill_.green, fill_.blue, fill_.alpha);
  // Negative sizes need no standardising, since the path encloses the same area either way.
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_->surface);
}

void BitmapContext::fillEllipseInRect(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  // A flat ellipse covers nothing, and cairo cannot scale by zero.
  if (!isFinite(r) || r.size.width <= 0 || r.size.height <= 0) return;
  cairo_t* cr = userSpace();
  cairo_set_source_rgba(cr, fill_.red, fill_.green, fill_.blue, fill_.alpha);
  cairo_translate(cr, r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
  // Stretches a unit circle over the rectangle: a 40 × 20 box at the origin gets centre (20, 10)
  // and radii 20 and 10.
  cairo_scale(cr, r.size.width / 2, r.size.height / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_->surface);
}

void BitmapContext::clearRect(CGRect rect) {
  if (!isFinite(rect)) return;
  cairo_t* cr = userSpace();
  // CLEAR writes transparent pixels inside the path whatever the fill colour; the operator goes
  // away with this cairo_t.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_->surface);
}

namespace testing {
void setSRGBCreationFails(bool fails) { srgbFails.store(fails); }
std::uint64_t bitmapContextsMade() { return contextsMade.load(); }
}  // namespace testing

}  // namespace vnp::cg
