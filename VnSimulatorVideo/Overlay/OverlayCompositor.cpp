/*
 * Draws a frame with its rotation, insets and overlay into a BGRA buffer, for the video stream and
 * for PNG screenshots. Configuration comes first, since it derives the output size, the size of
 * the screen alone and the buffer pool the stream draws from. Both paths share one geometry step,
 * which yields nothing when the frame can be used as it is. They differ on failure: the stream
 * falls back to the input frame, while a screenshot throws.
 */
#include "VnSimulatorVideo/Overlay/OverlayCompositor.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "VnControlCore/Screenshots/ScreenshotRenderer.h"
#include "VnSimulatorVideo/Overlay/OverlayCompositorError.h"

namespace vn {
namespace {

namespace cv = vnp::cv;

// left + right + length rounded up to even; absent past the pixel-buffer limit.
std::optional<std::int64_t> paddedEven(std::uint64_t a, std::uint64_t b, std::int64_t length) {
  constexpr std::uint64_t limit = cv::kMaximumPixelBufferDimension;
  // Checking each operand first keeps the sum from wrapping; the limit is tested again below
  // because rounding up can pass it.
  if (length < 0 || a > limit || b > limit || static_cast<std::uint64_t>(length) > limit) return std::nullopt;
  std::uint64_t sum = a + b + static_cast<std::uint64_t>(length);
  sum += sum % 2;
  if (sum > limit) return std::nullopt;
  return static_cast<std::int64_t>(sum);
}

std::int64_t scaled(std::int64_t length, std::optional<double> scaleFactor) {
  // NaN and factors outside the open range from 0 to 1 leave the length as it is.
  if (!scaleFactor || !(*scaleFactor > 0 && *scaleFactor < 1)) return length;
  return static_cast<std::int64_t>(std::floor(*scaleFactor * static_cast<double>(length)));
}

}  // namespace

void OverlayCompositor::configure(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                  SimulatorDisplayRotation rotation, const VideoFrameSource& canvas,
                                  std::optional<double> scaleFactor) {
  if (!context_) context_ = vnp::ci::Context::create();
  rotation_ = rotation;
  std::int64_t w = sourceWidth;
  std::int64_t h = sourceHeight;
  if (SimulatorDisplayRotations::isQuarterTurn(rotation)) std::swap(w, h);
  // Compared before scaling, at full size and after the quarter-turn swap, so rounding down cannot
  // make matching shapes look different.
  letterboxes_ = canvas.width != w || canvas.height != h;
  w = scaled(w, scaleFactor);
  h = scaled(h, scaleFactor);
  // The screen size follows the rotated source and the output size follows the canvas. A 500 ×
  // 1000 source on a 1000 × 1000 canvas at 0.5 without insets gives a 250 × 500 screen and a 500 ×
  // 500 output.
  const auto screenWidth = paddedEven(edgeInsets_.left, edgeInsets_.right, w);
  const auto screenHeight = paddedEven(edgeInsets_.top, edgeInsets_.bottom, h);
  const auto outputWidth = paddedEven(edgeInsets_.left, edgeInsets_.right, scaled(canvas.width, scaleFactor));
  const auto outputHeight = paddedEven(edgeInsets_.top, edgeInsets_.bottom, scaled(canvas.height, scaleFactor));
  // Zero stands for a size that could not be formed. The pool then stays empty and composite
  // returns its input.
  screenWidth_ = screenWidth.value_or(0);
  screenHeight_ = screenHeight.value_or(0);
  outputWidth_ = outputWidth.value_or(0);
  outputHeight_ = outputHeight.value_or(0);
  pool_.reset();
  if (outputWidth_ <= 0 || outputHeight_ <= 0) return;
  const vnp::cf::Dict poolAttributes{{cv::kPixelBufferPoolMinimumBufferCountKey, 4}};
  // The empty IOSurface dictionary asks for IOSurface backing with default settings, which lets
  // buffers be shared with the GPU and the encoder.
  const vnp::cf::Dict bufferAttributes{{cv::kPixelBufferWidthKey, outputWidth_},
                                       {cv::kPixelBufferHeightKey, outputHeight_},
                                       {cv::kPixelBufferPixelFormatTypeKey, std::int64_t{cv::kPixelFormatType_32BGRA}},
                                       {cv::kPixelBufferIOSurfacePropertiesKey, vnp::cf::Dict{}}};
  cv::PixelBufferPool::create(&poolAttributes, bufferAttributes, &pool_);
}

std::optional<vnp::ci::Picture> OverlayCompositor::picture(cv::PixelBuffer& frame, std::int64_t width,
                                                           std::int64_t height, bool letterbox,
                                                           cv::PixelBuffer* overlay) const {
  if (passesThrough(letterbox, overlay)) return std::nullopt;
  vnp::ci::Picture picture;
  picture.frame = &frame;
  picture.exifOrientation = SimulatorDisplayRotations::exifOrientation(rotation_);
  picture.overlay = overlay;
  double imageWidth = static_cast<double>(frame.width());
  double imageHeight = static_cast<double>(frame.height());
  // From here on the sizes describe the image as it stands after rotation.
  if (SimulatorDisplayRotations::isQuarterTurn(rotation_)) std::swap(imageWidth, imageHeight);
  const auto contentWidth = static_cast<double>(width) - static_cast<double>(edgeInsets_.left + edgeInsets_.right);
  const auto contentHeight = static_cast<double>(height) - static_cast<double>(edgeInsets_.top + edgeInsets_.bottom);
  // Image coordinates grow upwards from the lower-left corner; x and y below are that frame's.
  double x = 0;
  double y = 0;
  if (letterbox) {
    if (imageWidth > 0 && imageHeight > 0) {
      // The smaller ratio fits the whole image inside the content area. A 500 × 1000 image in 1000
      // × 1000 of content takes min(1, 2) = 1 and is centred at x = 250, y = 0.
      const double factor = std::min(contentHeight / imageHeight, contentWidth / imageWidth);
      imageWidth *= factor;
      imageHeight *= factor;
      x = (contentWidth - imageWidth) * 0.5;
      y = (contentHeight - imageHeight) * 0.5;
    }
    // This rectangle is already in raster coordinates, so it starts at the top inset, while y
    // above counts from the bottom one.
    picture.blackBackdrop = vnp::ci::Rect{static_cast<double>(edgeInsets_.left), static_cast<double>(edgeInsets_.top),
                                          contentWidth, contentHeight};
  } else {
    // Without a letterbox the width alone sets the scale and the height follows: 1179 × 2556 in
    // 590 of content width becomes about 590 × 1279.1. The lower bound of 1 avoids dividing by
    // zero.
    const double truncated = std::trunc(imageWidth);
    if (truncated != contentWidth && truncated >= 1) {
      const double factor = contentWidth / truncated;
      imageWidth *= factor;
      imageHeight *= factor;
    }
  }
  x += static_cast<double>(edgeInsets_.left);
  y += static_cast<double>(edgeInsets_.bottom);
  // To raster coordinates: the image's top edge is height − (y + imageHeight) rows down.
  picture.frameRect = vnp::ci::Rect{x, static_cast<double>(height) - y - imageHeight, imageWidth, imageHeight};
  return picture;
}

std::shared_ptr<cv::PixelBuffer> OverlayCompositor::composite(const std::shared_ptr<cv::PixelBuffer>& frame) {
  if (!frame) return frame;
  std::optional<vnp::ci::Picture> composed =
      picture(*frame, outputWidth_, outputHeight_, letterboxes_, overlayBuffer.get());
  // A missing pool or context, like a failed render below, gives back the uncomposed frame at its
  // own size.
  if (!composed || !pool_ || !context_) return frame;
  std::shared_ptr<cv::PixelBuffer> output;
  if (pool_->createPixelBuffer(&output) != cv::kReturnSuccess || !output) return frame;
  if (context_->render(*composed, *output) != cv::kReturnSuccess) return frame;
  return output;
}

namespace {

// The pixels of a BGRA buffer as a bitmap; null for any other format or an unreadable buffer.
vnp::cg::ImageRef bitmapOf(cv::PixelBuffer& buffer) {
  if (buffer.pixelFormatType() != cv::kPixelFormatType_32BGRA) return nullptr;
  buffer.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  vnp::cg::ImageRef image;
  if (const std::uint8_t* base = buffer.baseAddress()) {
    const std::size_t rowBytes = buffer.width() * 4;
    std::vector<std::uint8_t> pixels(rowBytes * buffer.height());
    for (std::size_t y = 0; y < buffer.height(); ++y) {
      // Rows are copied one at a time because a buffer's stride may exceed its width times 4; the
      // bitmap is tightly packed.
      std::memcpy(pixels.data() + y * rowBytes, base + y * buffer.bytesPerRow(), rowBytes);
    }
    image = vnp::cg::Image::make(buffer.width(), buffer.height(), rowBytes, std::move(pixels),
                                 vnp::cg::ColorSpaceCreateWithName(vnp::cg::kCGColorSpaceSRGB));
  }
  buffer.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  return image;
}

}  // namespace

std::vector<std::uint8_t> OverlayCompositor::screenshotPNG(cv::PixelBuffer& frame,
                                                           cv::PixelBuffer* screenOverlay) const {
  // When the stream is letterboxed, the screenshot shows the screen alone without black bars. The
  // stream's overlay is laid out for the canvas, so the caller's screen overlay takes its place.
  const std::int64_t width = letterboxes_ ? screenWidth_ : outputWidth_;
  const std::int64_t height = letterboxes_ ? screenHeight_ : outputHeight_;
  cv::PixelBuffer* overlay = letterboxes_ ? screenOverlay : overlayBuffer.get();
  std::optional<vnp::ci::Picture> composed = picture(frame, width, height, false, overlay);
  std::shared_ptr<cv::PixelBuffer> rendered;
  if (composed) {
    // A context made here serves this call only, as the method is const.
    std::shared_ptr<vnp::ci::Context> context = context_ ? context_ : vnp::ci::Context::create();
    // The sizes are tested before the casts, since a negative one would turn into a huge unsigned
    // value.
    if (width <= 0 || height <= 0 ||
        cv::PixelBuffer::create(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                cv::kPixelFormatType_32BGRA, nullptr, &rendered) != cv::kReturnSuccess ||
        !rendered || context->render(*composed, *rendered) != cv::kReturnSuccess) {
      throw OverlayCompositorError(OverlayCompositorError::FailedToCreateCGImage{});
    }
  }
  // If nothing had to be composed the frame itself is read, so it must be BGRA or the call throws.
  vnp::cg::ImageRef bitmap = bitmapOf(rendered ? *rendered : frame);
  if (!bitmap) throw OverlayCompositorError(OverlayCompositorError::FailedToCreateCGImage{});
  try {
    return ScreenshotRenderer::encode(bitmap, ScreenshotEncoding::png());
  } catch (const std::exception&) {
    // The encoder's own exception travels inside the new error, so its cause is kept.
    throw OverlayCompositorError(OverlayCompositorError::FailedToEncodePNG{std::current_exception()});
  }
}

}  // namespace vn
