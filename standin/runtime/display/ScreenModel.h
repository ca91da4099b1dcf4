// What the device's screen shows: counters, text, touches and settings, drawn by ScreenRenderer.
// The input paths and the guest's settings fill it; until they do, everything draws its default.
//
// The state strip encodes it for tests: 5 rows of 16 cells at the top left of the interface,
// cell c = floor(min(W, H) / 17) pixels with a one-cell margin, white 1 and near-black 0, every
// field most significant bit first:
//   row 0: sync 1010, frame counter (12)
//   row 1: device orientation (3), dark (1), reduce motion (1), hardware keyboard (1), locked (1),
//          finger down (1), touch-begin count (8)
//   row 2: text length in bytes (8), FNV-1a-8 of the text (8)
//   row 3: home, side, volume-up and volume-down press counts (4 each)
//   row 4: key-event count (8), content size (4), increase contrast (1), parity (3)
// The parity cells make the number of ones even: the first over rows 0 and 1, the second over
// rows 2 and 3, the third over the rest of row 4. Counters keep their low bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vnsim::runtime {

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

struct ScreenModel {
  std::uint32_t frameCounter = 0;
  // 1 portrait, 2 portrait upside down, 3 landscape left, 4 landscape right.
  std::uint32_t deviceOrientation = 1;
  bool dark = false;
  bool reduceMotion = false;
  bool hardwareKeyboard = true;
  bool locked = false;
  std::uint32_t touchBegins = 0;
  std::string text;
  std::uint32_t homePresses = 0;
  std::uint32_t sidePresses = 0;
  std::uint32_t volumeUpPresses = 0;
  std::uint32_t volumeDownPresses = 0;
  std::uint32_t keyEvents = 0;
  std::uint32_t contentSize = 0;
  bool increaseContrast = false;
  // In unrotated panel pixels: fingers while down, the last lift once they are up.
  std::optional<ScreenPoint> finger;
  std::optional<ScreenPoint> fingerTwo;
  std::optional<ScreenPoint> lastLift;

  static constexpr int kStripRows = 5;
  static constexpr int kStripColumns = 16;
  using Strip = std::array<std::uint16_t, kStripRows>;

  // The strip's rows, bit 15 the leftmost cell.
  Strip strip() const;
};

// The low 8 bits of the 32-bit FNV-1a hash.
std::uint8_t fnv1a8(std::string_view text);

}  // namespace vnsim::runtime
