#include "vnp/ci/Context.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "vnbase/threading/ConditionVariable.h"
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

// A quarter turn of a small block of 32-bit pixels (a tile of the frame), 4 × 4 blocks at a time
// through vector registers where the machine has them. Clockwise: source (x, y) lands at
// (height − 1 − y, x); counter-clockwise at (y, width − 1 − x).
void turnTile(const std::uint8_t* source, std::size_t sourceStride, int width, int height, std::uint8_t* target,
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
  int y = 0;
#if defined(__SSE2__)
  for (; y + 4 <= height; y += 4) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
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
    for (; x < width; ++x) {
      for (int k = 0; k < 4; ++k) movePixel(x, y + k);
    }
  }
#endif
  for (; y < height; ++y) {
    for (int x = 0; x < width; ++x) movePixel(x, y);
  }
}

// A row of the turned tile into the frame. Where the machine has them, the aligned part goes out
// with stores that bypass the cache: the frame being written is not in cache, and ordinary stores
// would read every line in before overwriting it.
void writeOut(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes) {
  std::size_t done = 0;
#if defined(__SSE2__)
  done = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
  std::memcpy(to, from, done);
  for (; done + 16 <= bytes; done += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + done),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
  }
#endif
  std::memcpy(to + done, from + done, bytes - done);
}

// Asks for a tile's rows ahead of its turn. A tile's 64 rows are each too short a run for the
// processor to see coming, and the turn waited on every one of them (a third of a frame's turn).
void prefetchTile(const std::uint8_t* source, std::size_t sourceStride, int width, int height) {
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* line = source + static_cast<std::size_t>(row) * sourceStride;
    for (int byte = 0; byte < width * 4; byte += 64) __builtin_prefetch(line + byte, 0, 3);
  }
}

// One band of a quarter turn of 32-bit pixels (64 source rows), a tile at a time: each tile turns
// into a scratch that stays in the first-level cache, and its rows then go out whole, while the
// next tile's rows are on their way in. Turning straight into the frame wrote 16 bytes into each of
// four rows at a time, each store waiting for its line to be read in, and cost three times a copy;
// libyuv turns column by column and cost more again.
constexpr int kTile = 64;

void turnBand(const std::uint8_t* source, std::size_t sourceStride, int width, int height, std::uint8_t* target,
              std::size_t targetStride, bool clockwise, int tileY) {
  alignas(16) std::uint8_t tile[kTile * kTile * 4];
  const int rows = std::min(kTile, height - tileY);
  const std::uint8_t* band = source + static_cast<std::size_t>(tileY) * sourceStride;
  for (int tileX = 0; tileX < width; tileX += kTile) {
    const int columns = std::min(kTile, width - tileX);
    if (tileX + kTile < width) {
      prefetchTile(band + static_cast<std::size_t>(tileX + kTile) * 4, sourceStride,
                   std::min(kTile, width - tileX - kTile), rows);
    }
    turnTile(band + static_cast<std::size_t>(tileX) * 4, sourceStride, columns, rows, tile, kTile * 4, clockwise);
    // The tile's columns are rows of the turned frame.
    const int toX = clockwise ? height - tileY - rows : tileY;
    for (int row = 0; row < columns; ++row) {
      const int toY = clockwise ? tileX + row : width - tileX - columns + row;
      writeOut(tile + static_cast<std::size_t>(row) * kTile * 4,
               target + static_cast<std::size_t>(toY) * targetStride + static_cast<std::size_t>(toX) * 4,
               static_cast<std::size_t>(rows) * 4);
    }
  }
#if defined(__SSE2__)
  // The bypassing stores are ordered before whatever reads the frame next, on any thread.
  _mm_sfence();
#endif
}

}  // namespace

// Threads of the context's own that take bands of a turn beside the caller. Each takes the next
// band until none is left, so a helper that the machine does not run in time costs nothing: the
// others turn its share. Started with the first turn, so upright streams never have them.
class Context::TurnHelper {
 public:
  explicit TurnHelper(int threads) {
    for (int index = 0; index < threads; ++index) threads_.emplace_back([this] { run(); });
  }
  ~TurnHelper() {
    {
      vnbase::MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notifyAll();
    for (std::thread& thread : threads_) thread.join();
  }

  // band(0) … band(count − 1), each once, here and on the helpers; returns when all are done.
  void share(int count, const std::function<void(int)>& band) {
    vnbase::MutexLock oneAtATime(sharing_);
    next_ = 0;
    {
      vnbase::MutexLock lock(mutex_);
      job_ = &band;
      count_ = count;
      ++generation_;
    }
    wake_.notifyAll();
    take(band, count);
    vnbase::MutexLock lock(mutex_);
    // Helpers that have not picked the job up yet find none.
    job_ = nullptr;
    while (!(working_ == 0)) idle_.wait(lock);
  }

 private:
  void take(const std::function<void(int)>& band, int count) {
    for (int index = next_.fetch_add(1); index < count; index = next_.fetch_add(1)) band(index);
  }

  void run() {
    std::uint64_t seen = 0;
    vnbase::MutexLock lock(mutex_);
    while (true) {
      while (!(stopping_ || (job_ != nullptr && generation_ != seen))) wake_.wait(lock);
      if (stopping_) return;
      seen = generation_;
      const std::function<void(int)>* band = job_;
      const int count = count_;
      ++working_;
      lock.unlock();
      take(*band, count);
      lock.lock();
      if (--working_ == 0) idle_.notifyOne();
    }
  }

  vnbase::Mutex sharing_;
  vnbase::Mutex mutex_;
  vnbase::ConditionVariable wake_;
  vnbase::ConditionVariable idle_;
  const std::function<void(int)>* job_ VN_GUARDED_BY(mutex_) = nullptr;
  int count_ VN_GUARDED_BY(mutex_) = 0;
  std::uint64_t generation_ VN_GUARDED_BY(mutex_) = 0;
  int working_ VN_GUARDED_BY(mutex_) = 0;
  bool stopping_ VN_GUARDED_BY(mutex_) = false;
  std::atomic<int> next_{0};
  std::vector<std::thread> threads_;
};

namespace {

// A quarter turn, band by band on the caller's thread and the helpers'.
void quarterTurn(const std::uint8_t* source, std::size_t sourceStride, int width, int height, std::uint8_t* target,
                 std::size_t targetStride, bool clockwise, Context::TurnHelper& helper) {
  helper.share((height + kTile - 1) / kTile, [&](int band) {
    turnBand(source, sourceStride, width, height, target, targetStride, clockwise, band * kTile);
  });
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

// The frame turned upright into the target (the frame's base address is locked).
void turn(cv::PixelBuffer& frame, std::uint8_t* target, std::size_t targetStride, libyuv::RotationMode rotation,
          std::unique_ptr<Context::TurnHelper>& helper) {
  const int width = static_cast<int>(frame.width());
  const int height = static_cast<int>(frame.height());
  if (rotation == libyuv::kRotate90 || rotation == libyuv::kRotate270) {
    if (!helper) {
      // Half the processors, at most three: the turn waits on memory, and four threads turned a
      // phone's frame in 2.4-2.6 ms where two took 3.7-4.4 and one 4.7.
      helper = std::make_unique<Context::TurnHelper>(std::clamp<int>(std::thread::hardware_concurrency() / 2, 1, 3));
    }
    quarterTurn(frame.baseAddress(), frame.bytesPerRow(), width, height, target, targetStride,
                rotation == libyuv::kRotate90, *helper);
    return;
  }
  libyuv::ARGBRotate(frame.baseAddress(), static_cast<int>(frame.bytesPerRow()), target, static_cast<int>(targetStride),
                     width, height, rotation);
}

}  // namespace

std::shared_ptr<Context> Context::create() { return std::shared_ptr<Context>(new Context()); }

Context::Context() = default;
Context::~Context() = default;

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
      turn(frame, origin, stride, rotation, turnHelper_);
    } else {
      const std::uint8_t* upright = frame.baseAddress();
      int uprightStride = static_cast<int>(frame.bytesPerRow());
      if (rotation != libyuv::kRotate0) {
        upright_.resize(static_cast<std::size_t>(uprightWidth) * uprightHeight * 4);
        turn(frame, upright_.data(), static_cast<std::size_t>(uprightWidth) * 4, rotation, turnHelper_);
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
