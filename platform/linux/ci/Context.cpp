#include "vnp/ci/Context.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A quarter turn of 32-bit pixels in tiles that stay in cache, moving 4 × 4 blocks through vector
// registers where the machine has them; libyuv turns column by column and cost twice as much, and
// a pixel at a time cost twice as much again. Clockwise: source (x, y) lands at (height − 1 − y, x);
// counter-clockwise at (y, width − 1 − x).
void quarterTurn(const std::uint8_t* source, std::size_t sourceStride, int width, int height, std::uint8_t* target,
                 std::size_t targetStride, bool clockwise) {
  auto targetOf = [&](int x, int y) {
    const int toX = clockwise ? height - 1 - y : y;
    const int toY = clockwise ? x : width - 1 - x;
    return target + static_cast<std::size_t>(toY) * targetStride + static_cast<std::size_t>(toX) * 4;
  };
  auto sourceOf = [&](int x, int y) {
    return source + static_cast<std::size_t>(y) * sourceStride + static_cast<std::size_t>(x) * 4;
  };
  auto movePixel = [&](int x, int y) { std::memcpy(targetOf(x, y), sourceOf(x, y), 4); };
  constexpr int kTile = 64;
  for (int tileY = 0; tileY < height; tileY += kTile) {
    for (int tileX = 0; tileX < width; tileX += kTile) {
      const int endY = std::min(tileY + kTile, height);
      const int endX = std::min(tileX + kTile, width);
      int y = tileY;
#if defined(__SSE2__)
      for (; y + 4 <= endY; y += 4) {
        int x = tileX;
        for (; x + 4 <= endX; x += 4) {
          // Rows y … y + 3 of columns x … x + 3, transposed: column k then holds rows y … y + 3.
          const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceOf(x, y)));
          const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceOf(x, y + 1)));
          const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceOf(x, y + 2)));
          const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceOf(x, y + 3)));
          const __m128i low01 = _mm_unpacklo_epi32(r0, r1);
          const __m128i high01 = _mm_unpackhi_epi32(r0, r1);
          const __m128i low23 = _mm_unpacklo_epi32(r2, r3);
          const __m128i high23 = _mm_unpackhi_epi32(r2, r3);
          const __m128i columns[4] = {_mm_unpacklo_epi64(low01, low23), _mm_unpackhi_epi64(low01, low23),
                                      _mm_unpacklo_epi64(high01, high23), _mm_unpackhi_epi64(high01, high23)};
          for (int k = 0; k < 4; ++k) {
            // Clockwise the column runs right to left in its target row, which starts at row y + 3's pixel.
            const __m128i run = clockwise ? _mm_shuffle_epi32(columns[k], _MM_SHUFFLE(0, 1, 2, 3)) : columns[k];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(targetOf(x + k, clockwise ? y + 3 : y)), run);
          }
        }
        for (; x < endX; ++x) {
          for (int k = 0; k < 4; ++k) movePixel(x, y + k);
        }
      }
#endif
      for (; y < endY; ++y) {
        for (int x = tileX; x < endX; ++x) movePixel(x, y);
      }
    }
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

// A quarter turn in bands of rows, each on a thread of its own, as a GPU turns a picture in
// parallel: a phone screen is 12 MB each way, most of a landscape frame's time on one thread. A
// band of rows y0 … y1 turns into a band of columns: from height − y1 clockwise, from y0 otherwise.
void quarterTurnInBands(const std::uint8_t* source, std::size_t sourceStride, int width, int height,
                        std::uint8_t* target, std::size_t targetStride, bool clockwise) {
  constexpr int kBands = 4;
  // Small pictures are not worth a thread.
  constexpr std::int64_t kPixelsPerBand = 256 * 1024;
  const int bands =
      static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(width) * height / kPixelsPerBand, 1, kBands));
  const int bandHeight = (height + bands - 1) / bands;
  auto turnBand = [=](int first) {
    const int rows = std::min(bandHeight, height - first);
    const int column = clockwise ? height - first - rows : first;
    quarterTurn(source + static_cast<std::size_t>(first) * sourceStride, sourceStride, width, rows,
                target + static_cast<std::size_t>(column) * 4, targetStride, clockwise);
  };
  std::vector<std::jthread> helpers;
  for (int first = bandHeight; first < height; first += bandHeight) {
    try {
      helpers.emplace_back(turnBand, first);
    } catch (const std::system_error&) {
      turnBand(first);  // no thread to be had: this one does the band
    }
  }
  turnBand(0);
}

// The frame turned upright into the target (the frame's base address is locked).
void turn(cv::PixelBuffer& frame, std::uint8_t* target, std::size_t targetStride, libyuv::RotationMode rotation) {
  const int width = static_cast<int>(frame.width());
  const int height = static_cast<int>(frame.height());
  if (rotation == libyuv::kRotate90 || rotation == libyuv::kRotate270) {
    quarterTurnInBands(frame.baseAddress(), frame.bytesPerRow(), width, height, target, targetStride,
                       rotation == libyuv::kRotate90);
    return;
  }
  libyuv::ARGBRotate(frame.baseAddress(), static_cast<int>(frame.bytesPerRow()), target, static_cast<int>(targetStride),
                     width, height, rotation);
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
  const int frameWidth = static_cast<int>(frame.width());
  const int frameHeight = static_cast<int>(frame.height());
  const libyuv::RotationMode rotation = rotationFor(picture.exifOrientation);
  const bool quarterTurn = rotation == libyuv::kRotate90 || rotation == libyuv::kRotate270;
  const int uprightWidth = quarterTurn ? frameHeight : frameWidth;
  const int uprightHeight = quarterTurn ? frameWidth : frameHeight;
  const PixelRect target = onPixels(picture.frameRect, W, H);
  const bool placedUnscaled = target.width == uprightWidth && target.height == uprightHeight;

  // Clear only what the frame will not cover: the bands around an unscaled frame, else everything.
  const PixelRect covered = placedUnscaled && !picture.blackBackdrop ? target : PixelRect{};
  for (std::int64_t y = 0; y < H; ++y) {
    std::uint8_t* row = out + y * stride;
    if (y < covered.y || y >= covered.y + covered.height) {
      std::memset(row, 0, static_cast<std::size_t>(W) * 4);
    } else {
      std::memset(row, 0, static_cast<std::size_t>(covered.x) * 4);
      const std::int64_t right = covered.x + covered.width;
      std::memset(row + right * 4, 0, static_cast<std::size_t>(W - right) * 4);
    }
  }
  if (picture.blackBackdrop) {
    const PixelRect black = onPixels(*picture.blackBackdrop, W, H);
    libyuv::ARGBRect(out, static_cast<int>(stride), static_cast<int>(black.x), static_cast<int>(black.y),
                     static_cast<int>(black.width), static_cast<int>(black.height), 0xFF000000u);
  }

  if (target.width > 0 && target.height > 0) {
    std::uint8_t* origin = out + target.y * stride + target.x * 4;
    if (placedUnscaled) {
      // Turned (or copied) straight into place: a quarter or half turn is a plain copy.
      turn(frame, origin, stride, rotation);
    } else {
      const std::uint8_t* upright = frame.baseAddress();
      int uprightStride = static_cast<int>(frame.bytesPerRow());
      if (rotation != libyuv::kRotate0) {
        upright_.resize(static_cast<std::size_t>(uprightWidth) * uprightHeight * 4);
        turn(frame, upright_.data(), static_cast<std::size_t>(uprightWidth) * 4, rotation);
        upright = upright_.data();
        uprightStride = uprightWidth * 4;
      }
      // Bilinear both ways: libyuv's box filter loses a little of an opaque frame's alpha.
      libyuv::ARGBScale(upright, uprightStride, uprightWidth, uprightHeight, origin, static_cast<int>(stride),
                        static_cast<int>(target.width), static_cast<int>(target.height), libyuv::kFilterBilinear);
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
