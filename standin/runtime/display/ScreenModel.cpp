/*
 * Packs the screen's state into five 16-bit rows that the renderer draws as cells. Each row is
 * written field by field from the top bit down, and the parity bits come last because they count
 * the ones of the finished rows.
 */
#include "standin/runtime/display/ScreenModel.h"

#include <bit>

namespace vnsim::runtime {

namespace {

// Appends fields to a row, most significant bit first.
class RowWriter {
 public:
  // Only the low `bits` bits are kept, which is how counters wrap: 300 in an 8-bit field is
  // written as 44.
  RowWriter& field(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) put((value >> i) & 1);
    return *this;
  }
  std::uint16_t row() const { return row_; }

 private:
  // A row takes at most 16 bits in all; one more would make the shift count negative.
  void put(std::uint32_t bit) {
    row_ |= static_cast<std::uint16_t>(bit << (15 - used_));
    ++used_;
  }
  std::uint16_t row_ = 0;
  int used_ = 0;
};

std::uint32_t evenParity(std::uint32_t ones) { return ones & 1; }

}  // namespace

// The bytes are read as unsigned, so those from 0x80 up aren't sign-extended into the hash. The
// product wraps modulo 2^32, as FNV-1a expects. Empty text gives 0xC5, the low byte of the
// starting value.
std::uint8_t fnv1a8(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return static_cast<std::uint8_t>(hash);
}

ScreenModel::Strip ScreenModel::strip() const {
  Strip rows{};
  rows[0] = RowWriter().field(0b1010, 4).field(frameCounter, 12).row();
  rows[1] = RowWriter()
                .field(deviceOrientation, 3)
                .field(dark, 1)
                .field(reduceMotion, 1)
                .field(hardwareKeyboard, 1)
                .field(locked, 1)
                .field(finger.has_value(), 1)
                .field(touchBegins, 8)
                .row();
  rows[2] = RowWriter().field(static_cast<std::uint32_t>(text.size()), 8).field(fnv1a8(text), 8).row();
  rows[3] = RowWriter()
                .field(homePresses, 4)
                .field(sidePresses, 4)
                .field(volumeUpPresses, 4)
                .field(volumeDownPresses, 4)
                .row();
  // These 13 bits fill bits 15 to 3 and leave 2 to 0 clear for the parity bits ORed in below.
  const std::uint16_t row4 = RowWriter().field(keyEvents, 8).field(contentSize, 4).field(increaseContrast, 1).row();
  // With a default model rows 0 and 1 hold two ones each; four is even, so p0 is 0.
  const std::uint32_t p0 = evenParity(std::popcount(rows[0]) + std::popcount(rows[1]));
  const std::uint32_t p1 = evenParity(std::popcount(rows[2]) + std::popcount(rows[3]));
  const std::uint32_t p2 = evenParity(std::popcount(row4));
  rows[4] = static_cast<std::uint16_t>(row4 | (p0 << 2) | (p1 << 1) | p2);
  return rows;
}

}  // namespace vnsim::runtime
