// The Indigo messages from recording builders: the touch message byte by byte with a fixed clock,
// the trackpad and two-finger patches, and builders whose buffers are null or too short.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHID.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHIDTransport.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;

// Both values steer pattern(), which stands behind all three builders. indigo() puts them back to
// 400 and false, so a test that wants a short or null buffer has to set them after it has called
// indigo().
std::size_t builtSize = 400;
bool builtNull = false;

// Byte i holds 0x80 | (i & 0x7F), for example 0xB8 at 56, and the run starts over at 128. The high
// bit keeps each byte from being zero, so a zero in a finished message was put there by the code
// under test and did not come from the builder.
void* pattern() {
  if (builtNull) return nullptr;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(builtSize));
  for (std::size_t i = 0; i < builtSize; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 | (i & 0x7F));
  return bytes;
}

// The arguments are ignored, as they are in the other two builders. Coordinates found in a message
// were therefore written by SimulatorIndigoHID itself.
void* mouse(vnp::sk::IndigoPoint*, vnp::sk::IndigoPoint*, std::uint32_t, std::uint32_t, vnp::sk::IndigoSize,
            std::uint32_t) {
  return pattern();
}
void* trackpad(vnp::sk::IndigoPoint, std::uint32_t) { return pattern(); }
void* button(std::int32_t, std::int32_t, std::int32_t) { return pattern(); }

// Gives a message maker on the recording builders with a clock that stands at 0x1122334455667788
// nanoseconds. All eight bytes of that stamp differ, so a wrong byte order or a shifted copy would
// show.
SimulatorIndigoHID indigo() {
  builtSize = 400;
  builtNull = false;
  SimulatorIndigoHID::Builders builders;
  builders.mouseNSEvent = mouse;
  builders.trackpadMoveEvent = trackpad;
  builders.button = button;
  return SimulatorIndigoHID(builders, std::make_shared<vn::testing::ManualClock>(
                                          vn::Clock::Instant(std::chrono::nanoseconds(0x1122334455667788))));
}

// Copies the bytes out because a field need not be aligned for its type: the doubles read by
// real() start at 60, which is no multiple of 8.
std::uint32_t word(const Bytes& bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
double real(const Bytes& bytes, std::size_t at) {
  double value;
  std::memcpy(&value, bytes.data() + at, 8);
  return value;
}

// The 320 bytes are a 32-byte head and two events of 144 bytes, at 32 and 176. The expected
// message is put together in the same layers, and later writes overwrite earlier ones, so their
// order matters.
TEST(SimulatorIndigoHID, TheTouchMessageIsTwoEventsOfTheBuildersBytes) {
  const Bytes message = indigo().touchMessage({0.25, 0.5}, SimulatorHIDDirection::down, SimulatorHIDEdge::none);
  ASSERT_EQ(message.size(), 320u);
  Bytes expected(320, 0);
  std::uint32_t eventSize = 144, eleven = 11;
  std::uint64_t stamp = 0x1122334455667788;
  std::memcpy(expected.data() + 24, &eventSize, 4);
  expected[28] = 2;
  std::memcpy(expected.data() + 32, &eleven, 4);
  std::memcpy(expected.data() + 36, &stamp, 8);
  // Bytes 48 to 159 keep the offsets they had in the builder's buffer, which is why 160 bytes are
  // the least a touch buffer may have. Bytes 160 to 175, the end of the first event, stay zero.
  for (std::size_t i = 48; i < 160; ++i) expected[i] = static_cast<std::uint8_t>(0x80 | (i & 0x7F));
  double x = 0.25, y = 0.5;
  std::memcpy(expected.data() + 60, &x, 8);
  std::memcpy(expected.data() + 68, &y, 8);
  // The second event is a copy of the finished first one, stamp and coordinates included. Only
  // then do its words at 192 and 196, which are 16 and 20 bytes into the event, become 1 and 2.
  std::memcpy(expected.data() + 176, expected.data() + 32, 144);
  std::uint32_t one = 1, two = 2;
  std::memcpy(expected.data() + 192, &one, 4);
  std::memcpy(expected.data() + 196, &two, 4);
  EXPECT_EQ(message, expected);
}

TEST(SimulatorIndigoHID, TrackpadPhasesAndTwoFingersPatchTheirWords) {
  const auto hid = indigo();
  const Bytes changed = hid.trackpad(*SimulatorTrackpadPoint::make(0.5, 0.5), SimulatorTrackpadPhase::changed);
  // Bytes 56 to 59 of the pattern are B8, B9, BA and BB, which read as a little-endian word give
  // 0xBBBAB9B8. Any patch at this offset would change it.
  EXPECT_EQ(word(changed, 56), 0xBBBAB9B8u) << "changed is the builder's own message";
  const Bytes began = hid.trackpad(*SimulatorTrackpadPoint::make(0.5, 0.5), SimulatorTrackpadPhase::began);
  EXPECT_EQ(word(began, 56), 35u);
  EXPECT_EQ(word(began, 216), 3u);
  const Bytes ended = hid.trackpad(*SimulatorTrackpadPoint::make(0.5, 0.5), SimulatorTrackpadPhase::ended);
  // The offsets come in pairs 160 bytes apart: 56 and 216, 100 and 260, 104 and 264. The last word
  // ends at 268, the least size asked of a trackpad buffer.
  for (auto [at, value] :
       {std::pair<std::size_t, std::uint32_t>{56, 33}, {100, 0}, {104, 0}, {216, 1}, {260, 0}, {264, 0}}) {
    EXPECT_EQ(word(ended, at), value) << at;
  }
  // The first finger is written twice, at 60 and again 160 bytes on at 220. The second finger is
  // at 380, and its y ends at 388 + 8 = 396, so the 400 bytes built here are just enough.
  const Bytes fingers = hid.twoFingerMessage({0.1, 0.2}, {0.3, 0.4}, SimulatorHIDDirection::up);
  EXPECT_EQ(real(fingers, 60), 0.1);
  EXPECT_EQ(real(fingers, 68), 0.2);
  EXPECT_EQ(real(fingers, 220), 0.1);
  EXPECT_EQ(real(fingers, 228), 0.2);
  EXPECT_EQ(real(fingers, 380), 0.3);
  EXPECT_EQ(real(fingers, 388), 0.4);
}

TEST(SimulatorIndigoHID, ANullOrShortBuilderBufferIsRefusedBeforeItIsTouched) {
  // Made before the loop, since indigo() resets the size and null switches that each case sets.
  auto hid = indigo();
  struct Case {
    const char* name;
    std::size_t size;
    bool null;
    std::function<void()> build;
    const char* needs;
  };
  const Case cases[] = {
      {"a short touch buffer", 16, false,
       [&] {
         hid.touchMessage({0, 0}, SimulatorHIDDirection::down, SimulatorHIDEdge::none);
       },
       "at least 160 bytes"},
      {"a short two-finger buffer", 300, false,
       [&] {
         hid.twoFingerMessage({0, 0}, {1, 1}, SimulatorHIDDirection::down);
       },
       "at least 396 bytes"},
      {"a short trackpad buffer", 200, false,
       [&] { hid.trackpad(*SimulatorTrackpadPoint::make(0, 0), SimulatorTrackpadPhase::began); }, "at least 268 bytes"},
      {"no button buffer", 0, true, [&] { hid.button(SimulatorHIDDirection::down, SimulatorHIDButton::homeButton); },
       "IndigoHIDMessageForButton gave no buffer"},
  };
  // Each size is below what its message needs: 16 of 160, 300 of 396 and 200 of 268. The size of
  // the null case is not used, because pattern() returns before it allocates.
  for (const auto& c : cases) {
    builtSize = c.size;
    builtNull = c.null;
    try {
      c.build();
      ADD_FAILURE() << c.name << " was used";
    } catch (const SimulatorHIDError& error) {
      EXPECT_TRUE(error.is<SimulatorHIDError::IndigoMessageTooShort>()) << c.name;
      EXPECT_NE(error.description().find(c.needs), std::string::npos) << c.name << ": " << error.description();
    }
  }
}

// A legacy client that settles every message at once and counts them.
class SettlingClient final : public vnp::sk::SimDeviceLegacyHIDClient {
 public:
  std::shared_ptr<vnp::objc::Object> initWithDevice(const std::shared_ptr<vnp::cs::SimDevice>&,
                                                    vnp::fnd::ErrorRef*) override {
    return shared_from_this();
  }
  void sendWithMessage(void* message, bool freeWhenDone, vnp::dispatch::Queue queue,
                       std::function<void(vnp::fnd::ErrorRef)> completion) override {
    // With freeWhenDone the message belongs to this client, which has no use for the bytes and
    // frees them before it completes.
    if (freeWhenDone) std::free(message);
    ++sent;
    queue.async([completion] { completion(nullptr); });
  }
  std::atomic<int> sent{0};
};

// Gives the text of the refusal, so a test can tell which of several possible reasons was
// reported.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(SimulatorIndigoHIDTransport, RefusesInTheirOrderAndStillSendsTheTrackpadWhenSuppressed) {
  using vn::testing::runTask;
  auto legacy = std::make_shared<SettlingClient>();
  auto client = SimulatorIndigoHIDClient::make(legacy);
  // The three transports share one client, so the count at the end covers them all. This one is
  // both an Apple TV and suppressed, which gives a touch two reasons to be refused and shows which
  // is checked first.
  auto suppressedTV =
      SimulatorIndigoHIDTransport::make(client, indigo(), {1920, 1080}, 1, true, ProductFamily::appleTV);
  auto suppressedPhone =
      SimulatorIndigoHIDTransport::make(client, indigo(), {640, 1136}, 2, true, ProductFamily::iPhone);
  auto phone = SimulatorIndigoHIDTransport::make(client, indigo(), {640, 1136}, 2, false, ProductFamily::iPhone);
  const auto down = SimulatorHIDDirection::down;
  EXPECT_EQ(refusal([&] { runTask(suppressedTV->sendTouch(down, 1, 1, SimulatorHIDEdge::none, std::nullopt)); }),
            "Touch input is not supported on tvOS targets (no touchscreen)")
      << "Apple TV comes first";
  EXPECT_TRUE(refusal([&] {
                runTask(suppressedPhone->sendTouch(down, 1, 1, SimulatorHIDEdge::none, std::nullopt));
              }).starts_with("Touch over Indigo is suppressed"));
  EXPECT_TRUE(refusal([&] {
                runTask(suppressedPhone->sendRemoteButton(down, SimulatorHIDRemoteButton::select));
              }).starts_with("Keyboard over Indigo is suppressed"));
  runTask(suppressedTV->sendTrackpad(*SimulatorTrackpadPoint::make(0.5, 0.5), SimulatorTrackpadPhase::began));
  runTask(phone->sendTouch(down, 320, 568, SimulatorHIDEdge::none, std::nullopt));
  runTask(phone->acknowledged());
  // The two are the trackpad message of the suppressed Apple TV and the phone's touch. The three
  // refused calls sent nothing.
  EXPECT_EQ(legacy->sent, 2);
}

}  // namespace
