// The Purple workspace messages byte by byte.
#include <gtest/gtest.h>

#include "VnSimulatorControl/HID/SimulatorPurpleHID.h"

namespace {

using namespace vn;

// Copies the half-open range from `from` to `from + count`; the message must be at least that
// long.
std::vector<std::uint8_t> bytes(const SimulatorPurpleHID::Message& message, std::size_t from, std::size_t count) {
  return {message.begin() + static_cast<std::ptrdiff_t>(from),
          message.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// The orientation checks cover bytes 0 to 111 without a gap. Words are little-endian, so 32 00 02
// 00 at 24 reads 0x00020032. The lock message has the same first 24 bytes and differs in the word
// at 24 and in the two at 72, which are zero.
TEST(SimulatorPurpleHID, MessagesCarryTheHeaderEventAndPayloadWhereThePortReadsThem) {
  const SimulatorPurpleHID purple;
  auto orientation = purple.orientationMessage(SimulatorHIDDeviceOrientation::landscapeLeft);
  using B = std::vector<std::uint8_t>;
  EXPECT_EQ(bytes(orientation, 0, 24),
            (B{19, 0, 0, 0, 108, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 123, 0, 0, 0}));
  EXPECT_EQ(bytes(orientation, 24, 4), (B{0x32, 0x00, 0x02, 0x00}));
  EXPECT_EQ(bytes(orientation, 72, 8), (B{4, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(bytes(orientation, 28, 44), B(44, 0));
  EXPECT_EQ(bytes(orientation, 80, 32), B(32, 0));

  auto lock = purple.lockDeviceMessage();
  EXPECT_EQ(bytes(lock, 24, 4), (B{0xF6, 0x03, 0x02, 0x00}));
  EXPECT_EQ(bytes(lock, 72, 8), B(8, 0));
  EXPECT_EQ(bytes(lock, 0, 24), bytes(orientation, 0, 24));
}

}  // namespace
