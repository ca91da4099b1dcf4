/*
 * Produces the final screenshot bytes from a raw image with a plan, from an image already cropped
 * and scaled, or from encoded bytes. Encoded bytes are measured and planned first; they are
 * returned as they are when nothing would change, and otherwise decoded and sent down the
 * raw-image path. That path crops, scales only if the pixel size still differs from the plan, and
 * then encodes. A failed step throws, so no partial result is returned.
 */
#include "VnControlCore/Screenshots/ScreenshotRenderer.h"

#include <cmath>

#include "VnControlCore/Configuration/ScreenshotGeometry.h"
#include "vnp/imageio/ImageIO.h"
#include "vnp/uti/UTType.h"

namespace vn {
namespace {

using vnp::cg::CGSize;

CGSize pixelSize(const ScreenshotRenderer::Image& image) {
  return CGSize{static_cast<double>(vnp::cg::ImageGetWidth(image)),
                static_cast<double>(vnp::cg::ImageGetHeight(image))};
}

// A side of a bitmap to make: whole, from 1 up to what a bitmap can have; none otherwise, so no
// number that is not finite or out of range is ever converted.
std::optional<std::size_t> side(double value) {
  // The range is negated as a whole so that NaN, for which both comparisons are false, is refused
  // too. The upper bound is 1073741824; 0.99 is refused and 1.9 becomes 1.
  if (!(value >= 1 && value <= 1 << 30)) return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace

ScreenshotResult ScreenshotRenderer::render(const Image& image, const ScreenshotPlan& plan,
                                            const ScreenshotEncoding& encoding, std::optional<double> screenScale) {
  Image transformed = transform(image, plan);
  ScreenshotResult result;
  result.imageData = encode(transformed, encoding);
  result.format = encoding.format();
  // Both sizes are measured on the images and not taken from the plan, so they give the whole
  // pixels really produced.
  result.size = pixelSize(transformed);
  result.sourceSize = pixelSize(image);
  result.screenScale = screenScale;
  return result;
}

ScreenshotResult ScreenshotRenderer::renderTransformed(const Image& image, CGSize sourceSize,
                                                       const ScreenshotEncoding& encoding,
                                                       std::optional<double> screenScale) {
  ScreenshotResult result;
  result.imageData = encode(image, encoding);
  result.format = encoding.format();
  result.size = pixelSize(image);
  // Passed in by the caller, because the image at hand is already transformed and no longer shows
  // the size of the capture.
  result.sourceSize = sourceSize;
  result.screenScale = screenScale;
  return result;
}

ScreenshotResult ScreenshotRenderer::renderEncoded(const std::vector<std::uint8_t>& encoded,
                                                   const ScreenshotConfiguration& configuration,
                                                   std::optional<double> screenScale) {
  auto source = vnp::imageio::ImageSource::createWithData(encoded);
  if (!source || source->count() == 0) throw ScreenshotRenderError(ScreenshotRenderError::UnreadableImageData{});
  const auto properties = source->copyPropertiesAtIndex(0);
  // The dimensions come from the properties, so the plan can be made, and can fail, before the
  // image is decoded. A zero or negative side counts as missing.
  if (!properties || !properties->pixelWidth || !properties->pixelHeight || *properties->pixelWidth <= 0 ||
      *properties->pixelHeight <= 0) {
    throw ScreenshotRenderError(ScreenshotRenderError::UnknownImageDimensions{});
  }
  const CGSize size{static_cast<double>(*properties->pixelWidth), static_cast<double>(*properties->pixelHeight)};
  const ScreenshotPlan plan = ScreenshotGeometry::plan(configuration, size, screenScale);
  // All four conditions must hold. The type test keeps a JPEG capture from being returned under
  // the label PNG when PNG is asked for; it is decoded and encoded again instead.
  if (!plan.cropRect && plan.scaleFactor == 1 && configuration.encoding == ScreenshotEncoding::png() &&
      source->type() == vnp::uti::kUTTypePNG) {
    ScreenshotResult result;
    result.imageData = encoded;
    result.format = ScreenshotImageFormat::png;
    result.size = size;
    result.sourceSize = size;
    result.screenScale = screenScale;
    return result;
  }
  Image decoded = source->createImageAtIndex(0);
  if (!decoded) throw ScreenshotRenderError(ScreenshotRenderError::DecodingFailed{});
  return render(decoded, plan, configuration.encoding, screenScale);
}

ScreenshotRenderer::Image ScreenshotRenderer::transform(const Image& image, const ScreenshotPlan& plan) {
  Image cropped = image;
  if (plan.cropRect) {
    cropped = vnp::cg::ImageCreateWithImageInRect(image, *plan.cropRect);
    if (!cropped) throw ScreenshotRenderError(ScreenshotRenderError::CroppingFailed{*plan.cropRect, pixelSize(image)});
  }
  const CGSize current = pixelSize(cropped);
  // Truncated because scale cuts fractions the same way: a planned 100.7 by 50.2 would give a 100
  // by 50 bitmap, so an image already that size is returned without being redrawn.
  if (std::trunc(plan.outputSize.width) == current.width && std::trunc(plan.outputSize.height) == current.height) {
    return cropped;
  }
  return scale(cropped, plan.outputSize);
}

ScreenshotRenderer::Image ScreenshotRenderer::scale(const Image& image, CGSize size) {
  const auto width = side(size.width);
  const auto height = side(size.height);
  std::shared_ptr<vnp::cg::BitmapContext> context;
  if (width && height) {
    context = vnp::cg::BitmapContext::create(*width, *height, 8, 0, vnp::cg::ColorSpaceCreateDeviceRGB(),
                                             vnp::cg::kBitmapInfoPremultipliedFirst32Little);
  }
  // A refused side leaves the context null, so it ends in the same error as a failed creation.
  // Past this line both width and height are known to hold a value.
  if (!context) throw ScreenshotRenderError(ScreenshotRenderError::ContextCreationFailed{size});
  context->setInterpolationQuality(vnp::cg::InterpolationQuality::high);
  // Drawn to the whole-number sides and not to the requested size, so the image fills the bitmap
  // exactly.
  context->drawImage(vnp::cg::CGRectMake(0, 0, static_cast<double>(*width), static_cast<double>(*height)), image);
  Image scaled = context->createImage();
  if (!scaled) throw ScreenshotRenderError(ScreenshotRenderError::ScalingFailed{size});
  return scaled;
}

std::vector<std::uint8_t> ScreenshotRenderer::encode(const Image& image, const ScreenshotEncoding& encoding) {
  const std::optional<double> quality = encoding.compressionQuality();
  // An absent quality is allowed, and the negated form also refuses NaN. The check applies to
  // whatever format carries a quality, before a destination is created.
  if (quality && !(*quality > 0 && *quality <= 1))
    throw ScreenshotRenderError(ScreenshotRenderError::CompressionQualityOutOfRange{*quality});
  const ScreenshotImageFormat format = encoding.format();
  auto destination = vnp::imageio::ImageDestination::createWithData(ScreenshotImageFormats::contentType(format), 1);
  if (!destination) throw ScreenshotRenderError(ScreenshotRenderError::DestinationCreationFailed{format});
  vnp::imageio::DestinationProperties properties;
  // Each setting goes only to its own format; a PNG is written with the default properties.
  if (format == ScreenshotImageFormat::jpeg) properties.lossyCompressionQuality = quality;
  if (format == ScreenshotImageFormat::tiff) properties.tiffCompression = vnp::imageio::kTIFFCompressionNone;
  destination->addImage(image, properties);
  // The data is complete only after a successful finalize, which has to follow addImage, so it is
  // read last.
  if (!destination->finalize()) throw ScreenshotRenderError(ScreenshotRenderError::EncodingFailed{format});
  return destination->data();
}

}  // namespace vn
