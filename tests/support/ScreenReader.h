// Reads what the stand-in device's screen shows from a plain RGB image (a decoded frame or a
// copy of a display's surface): where the screen's content lies, its state strip and the colour
// at a point. Written from the screen's published layout, never from the runtime's code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/Jpeg.h"
#include "vnp/iosurface/Surface.h"

namespace vn::testing {

// The bounding box of the pixels that are not black (luma above 12).
struct ContentRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  static std::optional<ContentRect> of(const DecodedImage& image);
};

struct StateStrip {
  std::array<std::uint16_t, 5> rows{};

  // Cells relative to the content rect, each read as the mean of its inner half, threshold 128;
  // nothing (and the reason) when the sync cells or the parity cells are wrong.
  static std::optional<StateStrip> decode(const DecodedImage& image, std::string* why = nullptr);

  std::uint32_t frameCounter() const { return rows[0] & 0xfff; }
  std::uint32_t deviceOrientation() const { return rows[1] >> 13; }
  bool dark() const { return (rows[1] >> 12) & 1; }
  bool reduceMotion() const { return (rows[1] >> 11) & 1; }
  bool hardwareKeyboard() const { return (rows[1] >> 10) & 1; }
  bool locked() const { return (rows[1] >> 9) & 1; }
  bool fingerDown() const { return (rows[1] >> 8) & 1; }
  std::uint32_t touchBegins() const { return rows[1] & 0xff; }
  std::uint32_t textLength() const { return rows[2] >> 8; }
  std::uint32_t textHash() const { return rows[2] & 0xff; }
  std::uint32_t homePresses() const { return rows[3] >> 12; }
  std::uint32_t sidePresses() const { return (rows[3] >> 8) & 0xf; }
  std::uint32_t volumeUpPresses() const { return (rows[3] >> 4) & 0xf; }
  std::uint32_t volumeDownPresses() const { return rows[3] & 0xf; }
  std::uint32_t keyEvents() const { return rows[4] >> 8; }
  std::uint32_t contentSize() const { return (rows[4] >> 4) & 0xf; }
  bool increaseContrast() const { return (rows[4] >> 3) & 1; }

  // The strip's hash of a text: the low 8 bits of 32-bit FNV-1a.
  static std::uint32_t hashOf(std::string_view text);
};

using Colour = std::array<int, 3>;

// The mean colour of a disc of the radius around the pixel.
Colour probe(const DecodedImage& image, double x, double y, double radius = 3);
// Every channel within ±tolerance.
bool near(const Colour& colour, const Colour& expected, int tolerance = 40);

// A copy of the surface's pixels as RGB whose seed was the same, and even, before and after the
// copy: no write overlapped it. Nothing when no such copy could be made within 30 seconds.
std::optional<DecodedImage> consistentCopy(const vnp::iosurface::Surface& surface);

// An unrotated panel image turned so that the interface stands upright, for a rotation "rot0",
// "rot90", "rot180" or "rot270": under "rot90" the interface's top lies on the panel's left.
DecodedImage turnedUpright(const DecodedImage& panel, std::string_view rotation);

}  // namespace vn::testing
