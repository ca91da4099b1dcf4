// BGRA pixels a transfer converts into a '420v' buffer (BT.601, video range) when the buffer is first
// locked, rather than at the transfer: an encoder that takes the buffer as it is converts and
// compresses a band of rows at a time, reading each band while it is in cache, and the whole
// converted picture is never written. The library locks the buffer instead and never sees this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vnp/cv/PixelBuffer.h"

namespace vnp::cv {

struct PendingConversion {
  const std::uint8_t* pixels = nullptr;
  std::size_t bytesPerRow = 0;
  // The source's size: the buffer's, or one less on an odd side, whose last column or row the buffer
  // repeats.
  std::size_t width = 0;
  std::size_t height = 0;
  // Keeps the pixels alive.
  std::shared_ptr<void> owner;
  // Writes the conversion into the buffer, which is locked.
  void (*draw)(const PendingConversion& conversion, PixelBuffer& buffer) = nullptr;

  // The buffer's next lock draws the conversion first.
  static void defer(PixelBuffer& buffer, std::shared_ptr<const PendingConversion> conversion);
  // The conversion the buffer has not drawn yet, or null.
  static std::shared_ptr<const PendingConversion> of(const PixelBuffer& buffer);
  // Draws the buffer's pending conversion now, as a lock would; nothing when there is none.
  static void drawNow(PixelBuffer& buffer);
};

}  // namespace vnp::cv
