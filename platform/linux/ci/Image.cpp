/*
 * Describes pictures as chains of operations and computes their pixels on demand. An Image wraps a
 * constant Node holding an operation, its extent and its input node, so cropping, orienting or
 * scaling touches no pixels. Rendering starts at renderRaster or Context::createCGImage and
 * recurses through evaluate down to the surface, where pixels are read at that moment; results are
 * not cached between renders. Extents use y-up coordinates while Raster rows run top first, hence
 * the repeated y + height − 1 − row conversions. An empty optional means failure and passes up the
 * chain.
 */
#include "vnp/ci/Image.h"

#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "Raster.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/ci/Context.h"

namespace vnp::ci {
namespace {

using cg::CGRect;

std::atomic<std::uint64_t> filtersMadeCount{0};
vnbase::Mutex hookLock;
std::function<void(iosurface::Surface&)> surfaceReadHook VN_GUARDED_BY(hookLock);

constexpr std::int64_t kMaxSide = 16384;
// At four bytes a pixel this caps one raster at 256 MiB. 16384 × 4096 just fits; one more row does
// not.
constexpr std::int64_t kMaxPixels = 64ll * 1024 * 1024;

// Float arithmetic leaves scaled edges a hair off whole numbers; those count as whole.
double snapped(double value) {
  // 299.9999999 becomes 300, while 299.99 stays as it is.
  const double nearest = std::round(value);
  return std::fabs(value - nearest) < 1e-6 ? nearest : value;
}

bool finite(const CGRect& rect) {
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) && std::isfinite(rect.size.width) &&
         std::isfinite(rect.size.height);
}

// The whole pixels an extent touches; nothing for an empty, null or unbounded extent.
std::optional<Raster> rasterFor(const CGRect& extent) {
  if (cg::CGRectIsNull(extent) || !finite(extent)) return std::nullopt;
  const CGRect standard = cg::CGRectStandardize(extent);
  // Both edges are snapped before rounding outwards, so an extent from 0 to 100.0000001 takes 100
  // pixels, not 101.
  const CGRect whole = cg::CGRectIntegral(
      cg::CGRectMake(snapped(standard.origin.x), snapped(standard.origin.y),
                     snapped(standard.origin.x + standard.size.width) - snapped(standard.origin.x),
                     snapped(standard.origin.y + standard.size.height) - snapped(standard.origin.y)));
  // Keeps the integer casts below in range, with doubles still exact for whole numbers of this
  // size.
  if (std::fabs(whole.origin.x) > 1e12 || std::fabs(whole.origin.y) > 1e12) return std::nullopt;
  // Checked before the multiplication below, which therefore cannot overflow. The negated form
  // would refuse NaN too.
  if (!(whole.size.width <= kMaxSide && whole.size.height <= kMaxSide)) return std::nullopt;
  Raster raster;
  raster.x = static_cast<std::int64_t>(whole.origin.x);
  raster.y = static_cast<std::int64_t>(whole.origin.y);
  raster.width = static_cast<std::int64_t>(whole.size.width);
  raster.height = static_cast<std::int64_t>(whole.size.height);
  if (raster.width * raster.height > kMaxPixels) return std::nullopt;
  // Zeroed pixels are transparent. transform and createCGImage rely on this for the places they do
  // not write.
  raster.pixels.assign(static_cast<std::size_t>(raster.width * raster.height * 4), 0);
  return raster;
}

// Freezes the node behind a pointer to const, so several images can share it as input.
std::shared_ptr<const Image> make(Image::Node node) {
  return std::make_shared<Image>(std::make_shared<const Image::Node>(std::move(node)));
}

// Where an upright pixel comes from, in top-left raster terms, for a stored image w × h.
void orientedSource(int orientation, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                    std::int64_t* sourceX, std::int64_t* sourceY) {
  // For 5 to 8 the upright picture is h wide and w high, so x runs up to h − 1. With a stored 4 ×
  // 3 image and orientation 6, upright (0, 0) reads stored (0, 2), the bottom-left pixel; with 8
  // it reads (3, 0), the top right.
  switch (orientation) {
    case 2:  // mirrored: (x, y) shows at (w − 1 − x, y)
      *sourceX = w - 1 - x, *sourceY = y;
      return;
    case 3:  // half turn
      *sourceX = w - 1 - x, *sourceY = h - 1 - y;
      return;
    case 4:  // mirrored top to bottom
      *sourceX = x, *sourceY = h - 1 - y;
      return;
    case 5:  // transposed: (x, y) shows at (y, x)
      *sourceX = y, *sourceY = x;
      return;
    case 6:  // a quarter turn clockwise: (x, y) shows at (h − 1 − y, x)
      *sourceX = y, *sourceY = h - 1 - x;
      return;
    case 7:  // transverse: (x, y) shows at (h − 1 − y, w − 1 − x)
      *sourceX = w - 1 - y, *sourceY = h - 1 - x;
      return;
    case 8:  // a quarter turn counter-clockwise: (x, y) shows at (y, w − 1 − x)
      *sourceX = w - 1 - y, *sourceY = x;
      return;
    default:
      *sourceX = x, *sourceY = y;
  }
}

// Declared ahead because the operations below evaluate their inputs through it.
std::optional<Raster> evaluate(const Image::Node& node);

std::optional<Raster> readSurface(const Image::Node& node) {
  iosurface::Surface& surface = *node.surface;
  {
    std::function<void(iosurface::Surface&)> hook;
    {
      vnbase::MutexLock guard(hookLock);
      // Copied under the lock but called after its release, so a hook may itself call
      // setSurfaceReadHook without deadlocking. It runs before the copy, so pixels it changes show
      // in the result.
      hook = surfaceReadHook;
    }
    if (hook) hook(surface);
  }
  auto raster = rasterFor(node.extent);
  if (!raster) return std::nullopt;
  const auto rowBytes = static_cast<std::size_t>(raster->width) * 4;
  for (std::int64_t row = 0; row < raster->height; ++row) {
    // The surface's rows may be padded, whereas the raster's are packed, so one large copy would
    // skew the picture.
    std::memcpy(raster->row(row), surface.baseAddress() + static_cast<std::size_t>(row) * surface.bytesPerRow(),
                rowBytes);
  }
  return raster;
}

std::optional<Raster> orient(const Image::Node& node) {
  auto input = evaluate(*node.input);
  auto raster = rasterFor(node.extent);
  if (!input || !raster) return std::nullopt;
  for (std::int64_t y = 0; y < raster->height; ++y) {
    auto* target = reinterpret_cast<std::uint32_t*>(raster->row(y));
    for (std::int64_t x = 0; x < raster->width; ++x) {
      std::int64_t sourceX = 0;
      std::int64_t sourceY = 0;
      // Takes the input's stored sides, not the raster's, which are swapped for 5 to 8. The
      // input's origin plays no part: byApplyingOrientation places the result at (0, 0).
      orientedSource(node.orientation, x, y, input->width, input->height, &sourceX, &sourceY);
      std::memcpy(&target[x], input->row(sourceY) + sourceX * 4, 4);
    }
  }
  return raster;
}

std::optional<Raster> transform(const Image::Node& node) {
  auto input = evaluate(*node.input);
  if (!input) return std::nullopt;
  const AffineTransform& t = node.transform;
  // A shift by whole pixels changes no pixel value, so the raster's origin moves and resampling is
  // skipped. The size bound keeps the casts in range.
  if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == std::round(t.tx) && t.ty == std::round(t.ty) &&
      std::fabs(t.tx) < 1e12 && std::fabs(t.ty) < 1e12) {
    input->x += static_cast<std::int64_t>(t.tx);
    input->y += static_cast<std::int64_t>(t.ty);
    return input;
  }
  const double determinant = t.a * t.d - t.b * t.c;
  auto raster = rasterFor(node.extent);
  // A zero determinant flattens the plane to a line or point, and then there is no inverse to
  // sample through.
  if (!raster || !(determinant != 0) || !std::isfinite(determinant)) return std::nullopt;
  for (std::int64_t row = 0; row < raster->height; ++row) {
    // Rows run downwards while y runs up: in a raster 4 high at y = 0, row 0 has its centre at 3.5
    // and row 3 at 0.5.
    const double y = static_cast<double>(raster->y + raster->height - 1 - row) + 0.5;
    for (std::int64_t column = 0; column < raster->width; ++column) {
      const double x = static_cast<double>(raster->x + column) + 0.5;
      // The inverse of the transform, applied to the pixel's centre.
      const double u = (t.d * (x - t.tx) - t.c * (y - t.ty)) / determinant;
      const double v = (-t.b * (x - t.tx) + t.a * (y - t.ty)) / determinant;
      // Takes the pixel containing the point, without blending. For a doubling in x of an input 2
      // wide, output column 3 has centre 3.5, u is 1.75 and source column 1 is read.
      const double sourceColumn = std::floor(u) - static_cast<double>(input->x);
      const double sourceRow = static_cast<double>(input->y + input->height - 1) - std::floor(v);
      // Compared as doubles before any cast, so distant points cannot overflow an integer. Pixels
      // that fall outside the input stay transparent.
      if (sourceColumn >= 0 && sourceColumn < static_cast<double>(input->width) && sourceRow >= 0 &&
          sourceRow < static_cast<double>(input->height)) {
        std::memcpy(raster->row(row) + column * 4,
                    input->row(static_cast<std::int64_t>(sourceRow)) + static_cast<std::int64_t>(sourceColumn) * 4, 4);
      }
    }
  }
  return raster;
}

std::optional<Raster> crop(const Image::Node& node) {
  // Renders the whole input first, so a small crop of a large picture costs as much as the full
  // one and fails if the input does.
  auto input = evaluate(*node.input);
  if (!input) return std::nullopt;
  // A crop that misses the picture is a success without pixels, unlike the empty optional, which
  // would make the whole render fail.
  if (cg::CGRectIsNull(node.extent) || cg::CGRectIsEmpty(node.extent)) return Raster{};
  auto raster = rasterFor(node.extent);
  if (!raster) return std::nullopt;
  copyOverlap(*input, *raster);
  return raster;
}

std::optional<Raster> lanczos(const Image::Node& node) {
  auto input = evaluate(*node.input);
  auto raster = rasterFor(node.extent);
  if (!input || !raster || input->width == 0 || raster->width == 0) return std::nullopt;
  // Source pixels per output pixel, the direction pixman's transform works in: 1000 columns into
  // 250 give 4. Taken from the rounded raster sides, so the source spans the target exactly.
  const double scaleX = static_cast<double>(input->width) / static_cast<double>(raster->width);
  const double scaleY = static_cast<double>(input->height) / static_cast<double>(raster->height);
  // pixman's 16.16 fixed point holds values below 32768; this bound keeps the conversions within
  // it.
  if (scaleX > 16384 || scaleY > 16384) return std::nullopt;
  // Both pixman images borrow the rasters' buffers, so they must be released before either raster
  // is moved or destroyed.
  pixman_image_t* source = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, static_cast<int>(input->width), static_cast<int>(input->height),
      reinterpret_cast<std::uint32_t*>(input->pixels.data()), static_cast<int>(input->width * 4));
  pixman_image_t* target = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, static_cast<int>(raster->width), static_cast<int>(raster->height),
      reinterpret_cast<std::uint32_t*>(raster->pixels.data()), static_cast<int>(raster->width * 4));
  if (!source || !target) {
    if (source) pixman_image_unref(source);
    if (target) pixman_image_unref(target);
    return std::nullopt;
  }
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(scaleX), pixman_double_to_fixed(scaleY));
  pixman_image_set_transform(source, &scale);
  // Shrinking samples the source through the Lanczos window; enlarging reconstructs with it.
  const bool shrinkX = scaleX > 1;
  const bool shrinkY = scaleY > 1;
  int count = 0;
  // The kernels go in as reconstruction x, y, then sampling x, y; the closing 4s give 16 subpixel
  // phases on each axis. The axes are chosen separately, so a picture can shrink in one and grow
  // in the other. At a scale of 4 the three-lobed window spans about 24 source pixels.
  pixman_fixed_t* parameters = pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(shrinkX ? scaleX : 1), pixman_double_to_fixed(shrinkY ? scaleY : 1),
      shrinkX ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
      shrinkY ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
      shrinkX ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE,
      shrinkY ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE, 4, 4);
  const bool filtered =
      parameters && pixman_image_set_filter(source, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, parameters, count);
  // pixman keeps its own copy of the table, and free accepts null if creating it failed.
  free(parameters);
  if (filtered) {
    // The edge pixels continue outwards, so the border is not darkened by transparent samples.
    pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
    // SRC overwrites the target instead of blending with it.
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, static_cast<int>(raster->width),
                             static_cast<int>(raster->height));
  }
  pixman_image_unref(source);
  pixman_image_unref(target);
  if (!filtered) return std::nullopt;
  return raster;
}

// Shared inputs are evaluated again for each node that uses them, and recursion goes as deep as
// the chain is long.
std::optional<Raster> evaluate(const Image::Node& node) {
  switch (node.kind) {
    case Image::Node::Kind::surface:
      return readSurface(node);
    case Image::Node::Kind::orientation:
      return orient(node);
    case Image::Node::Kind::transform:
      return transform(node);
    case Image::Node::Kind::crop:
      return crop(node);
    case Image::Node::Kind::lanczos:
      return lanczos(node);
  }
  return std::nullopt;
}

}  // namespace

// Both rectangles are in the same y-up coordinates, and target pixels outside the overlap are left
// alone. From x 0, width 10 to x 6, width 10, the overlap is 6 to 10: four pixels go from source
// column 6 to target column 0.
void copyOverlap(const Raster& from, Raster& to) {
  const std::int64_t left = std::max(from.x, to.x);
  const std::int64_t right = std::min(from.x + from.width, to.x + to.width);
  const std::int64_t bottom = std::max(from.y, to.y);
  const std::int64_t top = std::min(from.y + from.height, to.y + to.height);
  if (left >= right || bottom >= top) return;
  for (std::int64_t y = bottom; y < top; ++y) {
    std::memcpy(to.row(to.y + to.height - 1 - y) + (left - to.x) * 4,
                from.row(from.y + from.height - 1 - y) + (left - from.x) * 4,
                static_cast<std::size_t>(right - left) * 4);
  }
}

std::optional<Raster> renderRaster(const Image& image) { return evaluate(*image.node()); }

std::shared_ptr<const Image> Image::withIOSurface(std::shared_ptr<iosurface::Surface> surface,
                                                  cg::ColorSpaceRef colorSpace) {
  if (!surface) return nullptr;
  Node node;
  node.kind = Node::Kind::surface;
  // The size has to be read before the pointer is moved into the node below.
  node.extent = cg::CGRectMake(0, 0, static_cast<double>(surface->width()), static_cast<double>(surface->height()));
  node.surface = std::move(surface);
  node.colorSpace = std::move(colorSpace);
  return make(std::move(node));
}

cg::CGRect Image::extent() const { return node_->extent; }

std::shared_ptr<const Image> Image::byApplyingOrientation(int orientation) const {
  // 1 and values outside the range mean upright: the result shares this node, with no extra step
  // to render.
  if (orientation < 2 || orientation > 8) return std::make_shared<Image>(node_);
  Node node;
  node.kind = Node::Kind::orientation;
  node.orientation = orientation;
  const CGRect extent = cg::CGRectStandardize(node_->extent);
  // Quarter turns and transposes swap the sides. The origin returns to zero whatever the input's
  // was.
  node.extent = orientation >= 5 ? cg::CGRectMake(0, 0, extent.size.height, extent.size.width)
                                 : cg::CGRectMake(0, 0, extent.size.width, extent.size.height);
  node.input = node_;
  node.colorSpace = node_->colorSpace;
  return make(std::move(node));
}

std::shared_ptr<const Image> Image::byCroppingToRect(cg::CGRect rect) const {
  Node node;
  node.kind = Node::Kind::crop;
  // Cutting against the current extent means a crop cannot enlarge the picture; a miss leaves an
  // empty or null extent, which crop handles.
  node.extent = cg::CGRectIntersection(node_->extent, rect);
  node.input = node_;
  node.colorSpace = node_->colorSpace;
  return make(std::move(node));
}

std::shared_ptr<const Image> Image::byApplyingTransform(AffineTransform t) const {
  const CGRect extent = cg::CGRectStandardize(node_->extent);
  const double xs[2] = {extent.origin.x, extent.origin.x + extent.size.width};
  const double ys[2] = {extent.origin.y, extent.origin.y + extent.size.height};
  // Takes the bounding box of all four corners, since a turn or flip can make a different corner
  // the extreme. With a = −1, a picture from 0 to 100 spans −100 to 0.
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (double x : xs) {
    for (double y : ys) {
      const double u = t.a * x + t.c * y + t.tx;
      const double v = t.b * x + t.d * y + t.ty;
      minX = std::fmin(minX, u), maxX = std::fmax(maxX, u);
      minY = std::fmin(minY, v), maxY = std::fmax(maxY, v);
    }
  }
  Node node;
  node.kind = Node::Kind::transform;
  node.transform = t;
  node.extent = cg::CGRectMake(minX, minY, maxX - minX, maxY - minY);
  node.input = node_;
  node.colorSpace = node_->colorSpace;
  return make(std::move(node));
}

std::shared_ptr<Filter> Filter::withName(std::string_view name) {
  // Just this one filter is known; other names yield null and are not counted.
  if (name != "CILanczosScaleTransform") return nullptr;
  filtersMadeCount.fetch_add(1);
  return std::shared_ptr<Filter>(new Filter());
}

void Filter::setImage(std::string_view key, ImageRef image) {
  // Other keys are ignored silently, as in setNumber.
  if (key == kCIInputImageKey) input_ = std::move(image);
}

void Filter::setNumber(std::string_view key, double value) {
  if (key == "inputScale") scale_ = value;
  if (key == "inputAspectRatio") aspectRatio_ = value;
}

ImageRef Filter::outputImage() const {
  const double scaleY = scale_;
  // The aspect ratio affects width alone: scale 0.5 with ratio 2 turns 200 × 100 into 200 × 50.
  const double scaleX = scale_ * aspectRatio_;
  // The negated comparison refuses NaN along with zero and negative factors.
  if (!input_ || !(scaleX > 0 && scaleY > 0) || !std::isfinite(scaleX) || !std::isfinite(scaleY)) return nullptr;
  const CGRect extent = cg::CGRectStandardize(input_->extent());
  Image::Node node;
  node.kind = Image::Node::Kind::lanczos;
  // The origin scales with the size. Fractions are kept here and rounded outwards at render time,
  // so 101 pixels at 0.5 give 50.5 and then 51.
  node.extent = cg::CGRectMake(extent.origin.x * scaleX, extent.origin.y * scaleY, extent.size.width * scaleX,
                               extent.size.height * scaleY);
  node.input = input_->node();
  node.colorSpace = input_->node()->colorSpace;
  return make(std::move(node));
}

cg::ImageRef Context::createCGImage(const ImageRef& image, cg::CGRect fromRect) const {
  if (!image || !finite(fromRect) || cg::CGRectIsEmpty(fromRect)) return nullptr;
  // Sized by the requested rectangle, not the picture, so parts beyond the picture's extent come
  // out transparent.
  auto target = rasterFor(fromRect);
  if (!target || target->width == 0 || target->height == 0) return nullptr;
  auto source = renderRaster(*image);
  if (!source) return nullptr;
  copyOverlap(*source, *target);
  const auto width = static_cast<std::size_t>(target->width);
  const auto height = static_cast<std::size_t>(target->height);
  // The pixels are moved, not copied, and a null colour space becomes device RGB in
  // cg::Image::make.
  return cg::Image::make(width, height, width * 4, std::move(target->pixels), image->node()->colorSpace);
}

namespace testing {
std::uint64_t filtersMade() { return filtersMadeCount.load(); }
void setSurfaceReadHook(std::function<void(iosurface::Surface&)> hook) {
  vnbase::MutexLock guard(hookLock);
  // An empty function removes the hook. A read that has already copied the previous one may still
  // call it after this returns.
  surfaceReadHook = std::move(hook);
}
}  // namespace testing

}  // namespace vnp::ci
