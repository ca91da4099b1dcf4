#include "VnSimulatorControl/Framebuffer/SurfaceImageGenerator.h"

#include "VnControlCore/Configuration/ScreenshotGeometry.h"
#include "VnControlCore/Screenshots/ScreenshotRenderError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "vnbase/threading/Mutex.h"

namespace vn {
namespace {

// Shared by every generator and kept for the life of the process once made. A failed creation
// is not kept, so a later request tries again.
vnp::cg::ColorSpaceRef screenshotColorSpace() {
  static vnbase::Mutex lock;
  static vnp::cg::ColorSpaceRef space VN_GUARDED_BY(lock);
  vnbase::MutexLock guard(lock);
  if (!space) space = vnp::cg::ColorSpaceCreateWithName(vnp::cg::kCGColorSpaceSRGB);
  return space;
}

ScreenshotConfiguration wholeImage() {
  ScreenshotConfiguration configuration;
  configuration.encoding = ScreenshotEncoding::png();
  configuration.cropRect = std::nullopt;
  configuration.scale = ScreenshotScale::native();
  configuration.unit = ScreenshotUnit::pixels;
  configuration.display = DisplaySelection::active();
  return configuration;
}

}  // namespace

SurfaceImageGenerator::SurfaceImageGenerator(const std::string& purpose, const Logger& logger)
    : context_(vnp::ci::Context::create()) {
  if (logger) logger_ = logger->withName(logger->name().value_or("") + "_" + purpose);
}

SurfaceImageGenerator::~SurfaceImageGenerator() {
  if (surface_) surface_->decrementUseCount();
}

void SurfaceImageGenerator::updateSurface(const IOSurfaceRef& surface) {
  // Taken before the old one is dropped: the same surface passed again may be the last owner.
  IOSurfaceRef incoming = surface;
  if (surface_) {
    if (logger_) logger_->info()->log("Removing old surface " + surface_->description());
    surface_->decrementUseCount();
    surface_.reset();
  }
  if (incoming) {
    incoming->incrementUseCount();
    if (logger_) logger_->info()->log("Received IOSurface from Framebuffer Service " + incoming->description());
    surface_ = std::move(incoming);
  }
}

vnp::cg::ImageRef SurfaceImageGenerator::image() {
  auto surfaceImage = image(wholeImage(), std::nullopt, std::nullopt);
  return surfaceImage ? surfaceImage->image : nullptr;
}

std::optional<SurfaceImage> SurfaceImageGenerator::image(const ScreenshotConfiguration& configuration,
                                                         std::optional<double> screenScale,
                                                         const std::optional<SimulatorDisplay>& display) {
  if (!surface_) return std::nullopt;
  vnp::cg::ColorSpaceRef colorSpace = screenshotColorSpace();
  if (!colorSpace) throw ScreenshotRenderError(ScreenshotRenderError::ColorSpaceCreationFailed{});
  vnp::ci::ImageRef image = vnp::ci::Image::withIOSurface(surface_, colorSpace);
  if (display) {
    // Bounds with a NaN never compare equal, so they read as a changed display.
    if (!vnp::cg::CGRectEqualToRect(image->extent(), display->bounds))
      throw SimulatorDisplayError(SimulatorDisplayError::Changed{});
    image = image->byApplyingOrientation(SimulatorDisplayRotations::exifOrientation(display->rotation));
  }
  const CGSize sourceSize = image->extent().size;
  const ScreenshotPlan plan = ScreenshotGeometry::plan(configuration, sourceSize, screenScale);
  vnp::cg::ImageRef rendered = render(image, plan);
  if (!rendered) return std::nullopt;
  return SurfaceImage{std::move(rendered), sourceSize};
}

vnp::cg::ImageRef SurfaceImageGenerator::render(const vnp::ci::ImageRef& source, const ScreenshotPlan& plan) {
  vnp::ci::ImageRef image = source;
  if (plan.cropRect) {
    // The plan's rectangle has its origin at the top left; the image's at the bottom left.
    const CGRect extent = image->extent();
    const CGRect& crop = *plan.cropRect;
    image = image->byCroppingToRect(vnp::cg::CGRectMake(vnp::cg::CGRectGetMinX(extent) + vnp::cg::CGRectGetMinX(crop),
                                                        vnp::cg::CGRectGetMaxY(extent) - vnp::cg::CGRectGetMaxY(crop),
                                                        crop.size.width, crop.size.height));
  }
  const CGRect extent = image->extent();
  image = image->byApplyingTransform(
      vnp::ci::AffineTransform::translation(-vnp::cg::CGRectGetMinX(extent), -vnp::cg::CGRectGetMinY(extent)));
  const CGSize size = image->extent().size;
  if (size.width != plan.outputSize.width || size.height != plan.outputSize.height) {
    image = scaled(image, size, plan.outputSize);
    if (!image) return nullptr;
  }
  const CGRect output = vnp::cg::CGRectMake(0, 0, plan.outputSize.width, plan.outputSize.height);
  // The device writes the surface in place. Equal, even seeds around the read (odd while a write
  // is under way) mean no write overlapped it; otherwise the picture may be torn and is rendered
  // again, and after the last attempt none is given rather than a mixed image.
  for (int attempt = 0; attempt < kRenderAttempts; ++attempt) {
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    surface_->lock(vnp::iosurface::kLockReadOnly, &before);
    vnp::cg::ImageRef rendered = context_->createCGImage(image, output);
    surface_->unlock(vnp::iosurface::kLockReadOnly, &after);
    if (!rendered) return nullptr;
    if (before == after && before % 2 == 0) return rendered;
    if (logger_) logger_->debug()->log("A write overlapped rendering the surface; rendering it again");
  }
  return nullptr;
}

vnp::ci::ImageRef SurfaceImageGenerator::scaled(const vnp::ci::ImageRef& image, CGSize from, CGSize to) {
  if (!(from.width > 0 && from.height > 0 && to.width > 0 && to.height > 0)) return nullptr;
  auto filter = vnp::ci::Filter::withName("CILanczosScaleTransform");
  if (!filter) return nullptr;
  filter->setImage(vnp::ci::kCIInputImageKey, image);
  filter->setNumber("inputScale", to.height / from.height);
  filter->setNumber("inputAspectRatio", (to.width / from.width) / (to.height / from.height));
  return filter->outputImage();
}

}  // namespace vn
