// The device's reading of the input the library sends: hand-built messages, accepted and refused,
// so a mistake in the reader shows apart from the library.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "standin/common/IndigoLayout.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/input/DTUHIDMessages.h"
#include "standin/runtime/input/HIDFeatures.h"
#include "standin/runtime/input/IndigoService.h"
#include "standin/runtime/input/PurplePort.h"
#include "standin/runtime/input/VendorReport.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vnsim::runtime;
using vnp::xpc::Dictionary;
using vnp::xpc::ObjectRef;

// Doubles as the feature the reader is told to expect: decodeDTUHIDMessage compares it with the
// message's own featureIdentifier, so a well-formed keyboard event sent under kVendor is still
// refused.
constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";
constexpr const char* kVendor = "com.apple.coredevice.feature.remote.hid.vendordefined";

// These wrappers fix the XPC type as well as the value. The reader tells a uint64 from an int64
// even when both hold 0, so a plain number helper would not do.
ObjectRef u64(std::uint64_t value) { return vnp::xpc::UInt64::create(value); }
ObjectRef f64(double value) { return vnp::xpc::Double::create(value); }
ObjectRef text(const std::string& value) { return vnp::xpc::String::create(value); }

// Coordinates are fractions of the panel, 0 to 1, not pixels; the device multiplies them by the
// panel's size.
std::shared_ptr<Dictionary> point(double x, double y) {
  auto dictionary = Dictionary::create();
  dictionary->set("x", f64(x));
  dictionary->set("y", f64(y));
  return dictionary;
}

// Writes exactly the four envelope keys the reader wants; a fifth key or a lacking one is refused.
// The payload goes in as a shared object, and the cases below rely on that: they fetch it back
// through value("payload") and alter it inside the finished message.
std::shared_ptr<Dictionary> message(const std::string& type, std::shared_ptr<Dictionary> payload,
                                    const std::string& feature = kDigitizer, bool barrier = false) {
  auto dictionary = Dictionary::create();
  dictionary->set("messageType", text(type));
  dictionary->set("isBarrier", vnp::xpc::Bool::create(barrier));
  dictionary->set("featureIdentifier", text(feature));
  dictionary->set("payload", payload);
  return dictionary;
}

// Event type 0 puts the finger down and 2 lifts it; 1 is accepted too, and 3 is past the range. No
// pointTwo is set, which is how a one-finger touch looks; a case that needs a second finger adds
// it afterwards.
std::shared_ptr<Dictionary> touch(double x, double y, std::uint64_t eventType, std::uint64_t target = 0) {
  auto payload = Dictionary::create();
  payload->set("pointOne", point(x, y));
  payload->set("eventType", u64(eventType));
  payload->set("edge", u64(0));
  payload->set("target", u64(target));
  return message("IndigoDigitizerEvent", payload);
}

// State is 1 for down and 2 for up. There is no 0, so a state left at zero is refused and not
// taken for a release.
std::shared_ptr<Dictionary> key(std::uint64_t usage, bool down) {
  auto payload = Dictionary::create();
  payload->set("usageCode", u64(usage));
  payload->set("state", u64(down ? 1 : 2));
  return message("IndigoKeyboardButtonEvent", payload);
}

std::vector<std::uint8_t> binaryPlist(const vnp::cf::Dict& dictionary,
                                      vnp::fnd::PropertyListFormat format = vnp::fnd::PropertyListFormat::binary) {
  return *vnp::fnd::PropertyListSerialization::dataWithPropertyList(dictionary, format);
}

// The four entries the vendor feature demands, with just the value left open. Tests depend on this
// being the full set: one more entry makes the report unacceptable.
vnp::cf::Dict pickerReport(const std::string& value) {
  return {{"provider", "com.apple.Virtualization.VirtualMachines"},
          {"source", "orientation-picker-control"},
          {"type", "enum"},
          {"value", value}};
}

// The defaults give an event the feature accepts, so a refusal in a test comes from the data or
// the page that the case passes in.
std::shared_ptr<Dictionary> vendorEvent(const std::vector<std::uint8_t>& data, std::uint64_t page = 0xFF61) {
  auto payload = Dictionary::create();
  payload->set("usagePage", u64(page));
  payload->set("usage", u64(0x5B));
  payload->set("version", u64(0));
  payload->set("data", vnp::xpc::Data::create(data));
  return message("IndigoVendorDefinedEvent", payload, kVendor);
}

TEST(DTUHIDMessageReading, AcceptsTheLibrarysShapesAndRefusesEveryOtherWithItsReason) {
  struct Case {
    const char* name;
    // A function and not a finished message, because several rows first build a valid message and
    // then spoil one thing in it; each row gets an object of its own when its turn comes.
    std::function<std::shared_ptr<Dictionary>()> make;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {"one finger", [] { return touch(0.5, 0.25, 0); }, ""},
      {"two fingers",
       [] {
         auto m = touch(0.1, 0.2, 1);
         as<Dictionary>(m->value("payload"))->set("pointTwo", point(0.3, 0.4));
         return m;
       },
       ""},
      {"a key", [] { return key(4, true); }, ""},
      {"a button",
       [] {
         auto payload = Dictionary::create();
         payload->set("usagePage", u64(12));
         payload->set("usageCode", u64(0x40));
         payload->set("state", u64(1));
         return message("IndigoButtonEvent", payload);
       },
       ""},
      {"a target written as int64",
       [] {
         auto m = touch(0.5, 0.5, 0);
         // The value stays 0, which is a valid target; the type alone causes the refusal.
         as<Dictionary>(m->value("payload"))->set("target", vnp::xpc::Int64::create(0));
         return m;
       },
       "payload.target is a int64, not a uint64"},
      {"a null second finger",
       [] {
         auto m = touch(0.5, 0.5, 0);
         // A null object is not the same as an absent key. Without pointTwo the touch has one
         // finger and is accepted; with a null there it is refused.
         as<Dictionary>(m->value("payload"))->set("pointTwo", vnp::xpc::Null::shared());
         return m;
       },
       "payload.pointTwo is a null, not a dictionary"},
      {"a NaN coordinate", [] { return touch(std::nan(""), 0.5, 0); }, "payload.pointOne.x is not finite"},
      {"event type 3", [] { return touch(0.5, 0.5, 3); }, "payload.eventType is 3, above 2"},
      {"a key state 0",
       [] {
         auto m = key(4, true);
         as<Dictionary>(m->value("payload"))->set("state", u64(0));
         return m;
       },
       "payload.state is 0, neither 1 nor 2"},
      {"an extra envelope key",
       [] {
         auto m = key(4, true);
         m->set("extra", u64(1));
         return m;
       },
       "the message has an unexpected key \"extra\""},
      {"a missing isBarrier",
       [] {
         auto m = key(4, true);
         // Setting a null reference leaves the message without the key, as the expected reason
         // shows. This differs from the Null object above, which counts as a value of the wrong
         // type.
         m->set("isBarrier", nullptr);
         return m;
       },
       "the message lacks the key \"isBarrier\""},
      {"another feature's identifier",
       [] { return message("IndigoKeyboardButtonEvent", as<Dictionary>(key(4, true)->value("payload")), kVendor); },
       "featureIdentifier is \"com.apple.coredevice.feature.remote.hid.vendordefined\", not "
       "\"com.apple.coredevice.feature.remote.hid.digitizer\""},
      {"an unknown type", [] { return message("IndigoMouseEvent", Dictionary::create()); },
       "unknown messageType \"IndigoMouseEvent\""},
  };
  for (const auto& c : cases) {
    auto decoding = decodeDTUHIDMessage(*c.make(), kDigitizer);
    EXPECT_EQ(decoding.reason, c.reason) << c.name;
    // Reason and message must agree: an accepted message has an empty reason, and a refused one
    // carries no message at all.
    EXPECT_EQ(decoding.message.has_value(), std::string(c.reason).empty()) << c.name;
  }
  auto two = touch(0.1, 0.2, 1);
  as<Dictionary>(two->value("payload"))->set("pointTwo", point(0.3, 0.4));
  const auto& payload = std::get<DigitizerPayload>(decodeDTUHIDMessage(*two, kDigitizer).message->payload);
  EXPECT_DOUBLE_EQ(payload.pointTwo->y, 0.4);
  EXPECT_EQ(payload.eventType, 1u);
}

// A device with one panel, made anew by each test that needs it. The knobs are declared before the
// input because members are built in declaration order and the input is built from them.
struct Device {
  ServiceKnobs knobs;
  InputDevice input{knobs};
  Device() {
    // Target 0 is the one display here. An empty result makes the feature refuse the touch, which
    // is how target 7 ends up as "names no display".
    input.panelFor = [](std::uint64_t target) -> std::optional<InputPanel> {
      if (target != 0) return std::nullopt;
      return InputPanel{"main", 640, 1136};
    };
  }
  nlohmann::json journal() const { return nlohmann::json::parse(input.journal.json()); }
};

// Sends touches and keys through the feature and checks both effects: the state, which accepted
// input changes, and the journal, which also records what was refused.
TEST(DigitizerFeature, AppliesTouchesAndKeysAndJournalsRefusalsWithoutApplyingThem) {
  Device device;
  DigitizerFeature digitizer("UDID", device.input);
  // On the 640 x 1136 panel, 0.3125 * 640 = 200 and (400 / 1136) * 1136 = 400, so the finger lands
  // on pixel (200, 400).
  digitizer.receive(touch(0.3125, 200.0 * 2 / 1136, 0));
  auto down = device.input.state.snapshot();
  // An assertion that ends the test, since the next lines dereference the finger.
  ASSERT_TRUE(down.finger);
  EXPECT_DOUBLE_EQ(down.finger->x, 200);
  EXPECT_DOUBLE_EQ(down.finger->y, 400);
  digitizer.receive(touch(0.3125, 200.0 * 2 / 1136, 2));
  digitizer.receive(touch(0.5, 0.5, 0, 7));
  digitizer.receive(touch(1.5, 0.5, 0));
  // Shift (225) goes down and 11 types "H"; shift goes up and 12 types "i". Releases type nothing,
  // and neither do the release of usage 0 or the second release of shift, which was already up.
  // Key 11 is never released, and that does not disturb the later keys.
  for (auto [usage, down] :
       {std::pair{225, true}, {11, true}, {225, false}, {12, true}, {12, false}, {0, false}, {225, false}}) {
    digitizer.receive(key(usage, down));
  }
  auto state = device.input.state.snapshot();
  EXPECT_FALSE(state.finger);
  // Three touches were sent with event type 0, but the ones for target 7 and at x = 1.5 were
  // refused, so one is counted.
  EXPECT_EQ(state.touchBegins, 1u);
  EXPECT_DOUBLE_EQ(state.lastLift->x, 200);
  EXPECT_EQ(state.text, "Hi");

  auto journal = device.journal();
  // Four touches and seven keys, one entry each, in the order received. The indexes below rely on
  // that order: 0 and 1 are the accepted touches, 2 and 3 the refused ones.
  ASSERT_EQ(journal.size(), 11u);
  EXPECT_EQ(journal[0]["event"], "start");
  EXPECT_EQ(journal[0]["display"], "main");
  EXPECT_EQ(journal[0]["pixel"], nlohmann::json::array({200.0, 400.0}));
  EXPECT_EQ(journal[1]["event"], "end");
  EXPECT_EQ(journal[2]["rejected"], "target 7 names no display");
  EXPECT_EQ(journal[3]["rejected"], "a point outside 0...1");
  EXPECT_EQ(state.touchBegins, 1u) << "refused touches change nothing";
}

// Drives InputState directly, with no message or feature in between, so a wrong character here is
// the layout's doing and not the reader's.
TEST(InputState, TypesWithTheUSLayoutAndShift) {
  struct Case {
    std::vector<std::pair<std::uint64_t, bool>> keys;
    std::string text;
  };
  // In the second row 42 deletes the "b" and 40 adds the line break. In the third, 42 on empty
  // text does nothing, 229 acts as shift just as 225 does, 56 gives "?" with it and "/" without,
  // and 79 adds no text. Key 56 types again on its second press though no release came between.
  const Case cases[] = {
      {{{225, true}, {11, true}, {11, false}, {225, false}, {12, true}, {225, true}, {30, true}}, "Hi!"},
      {{{4, true}, {5, true}, {42, true}, {40, true}}, "a\n"},
      {{{42, true}, {229, true}, {56, true}, {229, false}, {56, true}, {79, true}}, "?/"},
  };
  for (const auto& c : cases) {
    InputState state;
    for (auto [usage, down] : c.keys) state.key(usage, down);
    EXPECT_EQ(state.snapshot().text, c.text);
  }
}

// Acceptance needs everything to match at once: the usage page, the binary format, the exact set
// of keys and a known value. Each refused row breaks one of these, or sends bytes that are no
// property list.
TEST(VendorDefinedFeature, TurnsTheDeviceOnlyForAnExactOrientationPickerReport) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint64_t page;
    const char* orientation;  // empty: refused
  };
  auto extra = pickerReport("pud");
  extra["extra"] = true;
  const Case cases[] = {
      {"landscape-left", binaryPlist(pickerReport("landscape-left")), 0xFF61, "landscapeLeft"},
      {"pud", binaryPlist(pickerReport("pud")), 0xFF61, "portraitUpsideDown"},
      {"an XML property list", binaryPlist(pickerReport("pud"), vnp::fnd::PropertyListFormat::xml), 0xFF61, ""},
      {"a fifth key", binaryPlist(extra), 0xFF61, ""},
      {"an unknown value", binaryPlist(pickerReport("sideways")), 0xFF61, ""},
      {"another usage page", binaryPlist(pickerReport("pud")), 0xFF60, ""},
      {"no property list", {1, 2, 3}, 0xFF61, ""},
  };
  for (const auto& c : cases) {
    // A new device for each case, so the orientation starts at portrait and the case's own entry
    // is the first in the journal.
    Device device;
    VendorDefinedFeature vendor("UDID", device.input);
    vendor.receive(vendorEvent(c.data, c.page));
    // A refused report must leave the orientation at its starting value. No accepted row expects
    // portrait, so an ignored report cannot pass for an applied one.
    const std::string expected = *c.orientation ? c.orientation : "portrait";
    EXPECT_EQ(device.input.state.snapshot().deviceOrientation, expected) << c.name;
    // Accepted reports are journaled too; at(0) throws if the feature wrote nothing.
    auto entry = device.journal().at(0);
    EXPECT_EQ(entry.contains("rejected"), !*c.orientation) << c.name << ": " << entry.dump();
  }
}

// Of 300 entries the oldest 300 - 256 = 44 are dropped, m0 to m43, so the first one left is m44.
TEST(InputJournal, KeepsTheLast256Entries) {
  InputJournal journal;
  for (int i = 0; i < 300; ++i) journal.reject("dtuhid", "m" + std::to_string(i), "why");
  auto entries = nlohmann::json::parse(journal.json());
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(entries[0]["messageType"], "m44");
  journal.clear();
  EXPECT_EQ(journal.json(), "[]");
}

// Lays out the message by offset, each word with its low byte first. The size argument changes the
// length of the buffer alone: the word at 4 stays 108, so the 112-byte case shows that the reader
// checks the bytes it was really given.
std::vector<std::uint8_t> purpleMessage(std::uint32_t event, std::uint32_t length, std::uint32_t payload,
                                        std::size_t size = 108) {
  std::vector<std::uint8_t> bytes(size, 0);
  auto put = [&](std::size_t at, std::uint32_t value) {
    // The bound on at + i keeps a write inside the buffer when a caller asks for a short one.
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
      bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, 19);
  put(4, 108);
  put(8, 0x1003);
  put(20, 123);
  put(24, event);
  put(72, length);
  put(76, payload);
  return bytes;
}

TEST(PurpleMessageReading, TakesExactly108BytesOfAnOrientationOrLockMessage) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // empty: accepted
  };
  auto stray = purpleMessage(0x20032, 4, 3);
  // Byte 100 lies in none of the words written above, and the reader wants such bytes to be zero.
  stray[100] = 1;
  auto badId = purpleMessage(0x20032, 4, 3);
  // The low byte of the id word at 20, so the id becomes 124.
  badId[20] = 124;
  // An orientation carries a payload of length 4 with a value from 1 to 4; a lock must have
  // neither length nor value. The reason prints an unknown event in decimal: 0x20033 is 131123.
  const Case cases[] = {
      {"orientation 3", purpleMessage(0x20032, 4, 3), ""},
      {"lock", purpleMessage(0x203F6, 0, 0), ""},
      {"112 bytes", purpleMessage(0x20032, 4, 3, 112), "a message of 112 bytes, not 108"},
      {"empty", {}, "a message of 0 bytes, not 108"},
      {"orientation 5", purpleMessage(0x20032, 4, 5), "orientation 5, not 1 to 4"},
      {"length 8", purpleMessage(0x20032, 8, 1), "payload length 8, not 4"},
      {"a lock with a payload", purpleMessage(0x203F6, 4, 1), "a lock message with a payload"},
      {"stray bytes", stray, "stray bytes"},
      {"another id", badId, "msgh_id 124, not 123"},
      {"another event", purpleMessage(0x20033, 4, 1), "unknown event 131123"},
  };
  for (const auto& c : cases) {
    std::string reason;
    auto message = decodePurpleMessage(c.bytes, &reason);
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(message.has_value(), std::string(c.reason).empty()) << c.name;
  }
  std::string reason;
  EXPECT_EQ(decodePurpleMessage(purpleMessage(0x20032, 4, 3), &reason)->interfaceOrientation, 3u);
  EXPECT_STREQ(deviceOrientationOfInterface(3), "landscapeLeft") << "the interface turns opposite to the device";
  EXPECT_STREQ(deviceOrientationOfInterface(4), "landscapeRight");
}

// A touch message as the library builds it: two events, the second a copy of the first but for
// the words at 192 and 196.
std::vector<std::uint8_t> indigoTouch(double x, double y, std::uint32_t direction) {
  // 32 header bytes and two events of 144 bytes each: 32 + 2 * 144 = 320. The second event starts
  // at 32 + 144 = 176.
  std::vector<std::uint8_t> bytes(320, 0);
  auto put = [&](std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); };
  put(24, 144);
  bytes[28] = 2;
  put(32, 11);
  put(48, direction);
  // Offsets 60 and 68 are not multiples of 8, so the doubles are copied in as bytes and not stored
  // through a pointer.
  std::memcpy(bytes.data() + 60, &x, 8);
  std::memcpy(bytes.data() + 68, &y, 8);
  // Must come after the first event is filled in and before the two words below, which the copy
  // would overwrite. Those words match 48 and 52 in the first event, so the second event holds 1
  // where the first holds its direction.
  std::memcpy(bytes.data() + 176, bytes.data() + 32, 144);
  put(192, 1);
  put(196, 2);
  return bytes;
}

TEST(IndigoMessageReading, TakesTheTouchMessageAndRefusesWhatItsHeaderDoesNotCover) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // empty: accepted
  };
  auto slack = indigoTouch(0.5, 0.5, 1);
  // Bytes past the 320 that the header accounts for are ignored, even when they are not zero.
  slack.resize(400, 0x7F);
  auto cut = indigoTouch(0.5, 0.5, 1);
  cut.resize(300);
  auto notACopy = indigoTouch(0.5, 0.5, 1);
  // Byte 250 matches byte 106 of the first event, which is zero, and lies outside the two words
  // allowed to differ.
  notACopy[250] = 9;
  const Case cases[] = {
      {"a touch", indigoTouch(0.25, 0.75, 1), ""},
      {"slack after the message", slack, ""},
      {"cut short", cut, "a message of 300 bytes where its header says 320"},
      {"a second event that differs", notACopy, "a second event that is no copy of the first"},
      {"direction 3", indigoTouch(0.5, 0.5, 3), "direction 3"},
      {"a point outside", indigoTouch(1.5, 0.5, 1), "a point outside 0...1"},
      {"a header only", std::vector<std::uint8_t>(16, 0), "a message of 16 bytes"},
  };
  for (const auto& c : cases) {
    std::string reason;
    auto message = decodeIndigoMessage(c.bytes, &reason);
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(message.has_value(), std::string(c.reason).empty()) << c.name;
  }
}

}  // namespace
