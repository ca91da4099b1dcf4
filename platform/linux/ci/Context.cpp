#include "vnp/ci/Context.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnp::ci {
namespace {

struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The rectangle on whole pixels, cut to the destination.
PixelRect onPixels(const Rect& rect, std::int64_t width, std::int64_t height) {
  auto round = [](double value) {
    return std::isfinite(value) ? static_cast<std::int64_t>(std::llround(std::clamp(value, -1e9, 1e9))) : 0;
  };
  std::int64_t x0 = std::clamp<std::int64_t>(round(rect.x), 0, width);
  std::int64_t y0 = std::clamp<std::int64_t>(round(rect.y), 0, height);
  std::int64_t x1 = std::clamp<std::int64_t>(round(rect.x + rect.width), 0, width);
  std::int64_t y1 = std::clamp<std::int64_t>(round(rect.y + rect.height), 0, height);
  return {x0, y0, std::max<std::int64_t>(x1 - x0, 0), std::max<std::int64_t>(y1 - y0, 0)};
}

libyuv::RotationMode rotationFor(int exifOrientation) {
  switch (exifOrientation) {
    case 6:
      return libyuv::kRotate90;
    case 3:
      return libyuv::kRotate180;
    case 8:
      return libyuv::kRotate270;
    default:
      return libyuv::kRotate0;
  }
}

// result = overlay + image × (1 − overlay alpha), on 8-bit premultiplied values.
void blendRow(const std::uint8_t* overlay, std::uint8_t* image, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    const int keep = 255 - overlay[i + 3];
    for (int channel = 0; channel < 4; ++channel) {
      image[i + channel] =
          static_cast<std::uint8_t>(std::min(255, overlay[i + channel] + (image[i + channel] * keep + 127) / 255));
    }
  }
}

}  // namespace

std::shared_ptr<Context> Context::create() { return std::shared_ptr<Context>(new Context()); }

cv::Return Context::render(const Picture& picture, cv::PixelBuffer& destination) {
  if (destination.pixelFormatType() != cv::kPixelFormatType_32BGRA) return cv::kReturnInvalidPixelFormat;
  if (picture.frame == nullptr || picture.frame->pixelFormatType() != cv::kPixelFormatType_32BGRA ||
      (picture.overlay != nullptr && picture.overlay->pixelFormatType() != cv::kPixelFormatType_32BGRA)) {
    return cv::kReturnInvalidPixelFormat;
  }
  cv::PixelBuffer& frame = *picture.frame;
  destination.lockBaseAddress(0);
  frame.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  std::uint8_t* out = destination.baseAddress();
  const auto W = static_cast<std::int64_t>(destination.width());
  const auto H = static_cast<std::int64_t>(destination.height());
  const std::size_t stride = destination.bytesPerRow();
  for (std::int64_t y = 0; y < H; ++y) std::memset(out + y * stride, 0, static_cast<std::size_t>(W) * 4);

  if (picture.blackBackdrop) {
    const PixelRect black = onPixels(*picture.blackBackdrop, W, H);
    libyuv::ARGBRect(out, static_cast<int>(stride), static_cast<int>(black.x), static_cast<int>(black.y),
                     static_cast<int>(black.width), static_cast<int>(black.height), 0xFF000000u);
  }

  // Turn the frame upright first: quarter and half turns are plain copies.
  const std::uint8_t* upright = frame.baseAddress();
  int uprightStride = static_cast<int>(frame.bytesPerRow());
  int uprightWidth = static_cast<int>(frame.width());
  int uprightHeight = static_cast<int>(frame.height());
  const libyuv::RotationMode rotation = rotationFor(picture.exifOrientation);
  if (rotation != libyuv::kRotate0) {
    if (rotation != libyuv::kRotate180) std::swap(uprightWidth, uprightHeight);
    upright_.resize(static_cast<std::size_t>(uprightWidth) * uprightHeight * 4);
    libyuv::ARGBRotate(frame.baseAddress(), static_cast<int>(frame.bytesPerRow()), upright_.data(), uprightWidth * 4,
                       static_cast<int>(frame.width()), static_cast<int>(frame.height()), rotation);
    upright = upright_.data();
    uprightStride = uprightWidth * 4;
  }

  const PixelRect target = onPixels(picture.frameRect, W, H);
  if (target.width > 0 && target.height > 0) {
    std::uint8_t* origin = out + target.y * stride + target.x * 4;
    if (target.width == uprightWidth && target.height == uprightHeight) {
      libyuv::ARGBCopy(upright, uprightStride, origin, static_cast<int>(stride), uprightWidth, uprightHeight);
    } else {
      const bool shrinks = target.width < uprightWidth && target.height < uprightHeight;
      libyuv::ARGBScale(upright, uprightStride, uprightWidth, uprightHeight, origin, static_cast<int>(stride),
                        static_cast<int>(target.width), static_cast<int>(target.height),
                        shrinks ? libyuv::kFilterBox : libyuv::kFilterBilinear);
    }
  }

  if (picture.overlay != nullptr) {
    // Lower-left corners meet; blended only where both pictures exist.
    cv::PixelBuffer& overlay = *picture.overlay;
    overlay.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    const auto ow = static_cast<std::int64_t>(overlay.width());
    const auto oh = static_cast<std::int64_t>(overlay.height());
    const std::int64_t rows = std::min(oh, H);
    const auto columns = static_cast<std::size_t>(std::min(ow, W));
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::uint8_t* from = overlay.baseAddress() + (oh - 1 - row) * overlay.bytesPerRow();
      blendRow(from, out + (H - 1 - row) * stride, columns);
    }
    overlay.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  }
  frame.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  destination.unlockBaseAddress(0);
  return cv::kReturnSuccess;
}

}  // namespace vnp::ci
