/*
 * Supplies what the codecs share: an output buffer that grows as it is written, the size checks
 * made before pixels are allocated, and the conversions between straight and premultiplied colour.
 * A decoder checks the claimed size, sizes its pixels, then may premultiply them in place. An
 * encoder appends its bytes at the buffer's offset. Failures come back as false, so C-style
 * callers can raise them through their own library's error path.
 */
#include "Codecs.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vnp/imageio/ImageIO.h"

namespace vnp::imageio::codecs {

bool writeAt(ByteBuffer* buffer, const void* bytes, std::size_t count) {
  if (count > SIZE_MAX - buffer->offset) return false;
  const std::size_t end = buffer->offset + count;
  if (end > buffer->capacity) {
    // Doubling starts at 64 KiB: an end of 200,000 goes through 65,536 and 131,072 to 262,144.
    // Above half of SIZE_MAX doubling would wrap, so the end itself is taken.
    std::size_t capacity = buffer->capacity ? buffer->capacity : 64 * 1024;
    while (capacity < end) capacity = capacity > SIZE_MAX / 2 ? end : capacity * 2;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer->data, capacity));
    if (!grown) return false;
    buffer->data = grown;
    buffer->capacity = capacity;
  }
  // An offset set past the size leaves a gap that realloc does not clear.
  if (buffer->offset > buffer->size) std::memset(buffer->data + buffer->size, 0, buffer->offset - buffer->size);
  std::memcpy(buffer->data + buffer->offset, bytes, count);
  buffer->offset = end;
  if (end > buffer->size) buffer->size = end;
  return true;
}

void release(ByteBuffer* buffer) {
  std::free(buffer->data);
  *buffer = ByteBuffer{};
}

bool allocatePixels(Decoded* out, std::uint32_t width, std::uint32_t height) noexcept {
  try {
    out->pixels.resize(std::size_t{width} * height * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out->width = width;
  out->height = height;
  return true;
}

bool acceptableSize(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxDecodedSide && height <= kMaxDecodedSide &&
         width * height <= kMaxDecodedPixels;
}

bool bytesCanMake(std::size_t size, std::uint64_t bitsPerByte, std::uint64_t rowBits, std::uint64_t rows) {
  const std::uint64_t most = bitsPerByte * size + kDecodedBitsOfAnySource;
  // Dividing avoids the product rowBits * rows, which could overflow.
  return rows == 0 || rowBits <= most / rows;
}

void straightRGBA(const std::uint8_t* bgra, std::uint8_t* rgba, std::size_t width) {
  for (std::size_t i = 0; i < width * 4; i += 4) {
    const unsigned alpha = bgra[i + 3];
    auto straight = [alpha](unsigned value) {
      if (alpha == 0) return 0u;
      // Rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour above its
      // alpha would exceed 255, hence the cap.
      const unsigned result = (value * 255 + alpha / 2) / alpha;
      return result > 255 ? 255u : result;
    };
    rgba[i] = static_cast<std::uint8_t>(straight(bgra[i + 2]));
    rgba[i + 1] = static_cast<std::uint8_t>(straight(bgra[i + 1]));
    rgba[i + 2] = static_cast<std::uint8_t>(straight(bgra[i]));
    rgba[i + 3] = static_cast<std::uint8_t>(alpha);
  }
}

void premultiply(std::uint8_t* bgra, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    const unsigned alpha = bgra[i + 3];
    if (alpha == 255) continue;
    for (int channel = 0; channel < 3; ++channel) {
      bgra[i + channel] = static_cast<std::uint8_t>((bgra[i + channel] * alpha + 127) / 255);
    }
  }
}

}  // namespace vnp::imageio::codecs
