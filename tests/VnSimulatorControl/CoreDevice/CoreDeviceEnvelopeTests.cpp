/*
 * Checks the messages exchanged with CoreDevice: how versions are parsed, how a request is encoded
 * to XPC, how a reply envelope is decoded, and how failures are worded. Replies are built by hand
 * as XPC dictionaries and passed to SimulatorCoreDevice::decode, which either yields the typed
 * output or throws a SimulatorCoreDeviceError. The expected texts contain the coding path down to
 * the faulty value, so a renamed key or a changed nesting shows up here. The last two tests build
 * errors directly and check their text, their equality and the cause they carry.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceRequest.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;

using namespace vn;
namespace xpc = vnp::xpc;

// Sets the entries in the order in which they are written. The request test depends on that, since
// it compares the keys position by position.
std::shared_ptr<xpc::Dictionary> xpcDictionary(std::initializer_list<std::pair<const char*, xpc::ObjectRef>> entries) {
  auto d = xpc::Dictionary::create();
  for (const auto& [key, value] : entries) d->set(key, value);
  return d;
}

// Returns the caught error itself, so that callers can look at its description, its equality and
// its underlying cause.
template <class F>
SimulatorCoreDeviceError envelopeFailure(F&& run) {
  return thrown<SimulatorCoreDeviceError>(run);
}

TEST(CoreDeviceVersionTests, DottedUnsignedNumbersOnly) {
  // A version keeps its text next to the parsed numbers, and both take part in the comparison.
  EXPECT_EQ(CoreDeviceVersion::parse("506.7"), (CoreDeviceVersion{"506.7", {506, 7}}));
  // 18446744073709551615 is the largest value 64 unsigned bits hold. The same number plus one is
  // in the list below and must be rejected, not wrapped round to 0.
  EXPECT_EQ(CoreDeviceVersion::parse("18446744073709551615").components, std::vector<std::uint64_t>{UINT64_MAX});
  // The cases are an empty component in the middle or at the end, a letter, a lone dot, an empty
  // text, a component one too large, and a sign.
  for (const char* text : {"506..7", "506.x", ".", "", "18446744073709551616", "1.-2", "7."}) {
    SCOPED_TRACE(text);
    auto error = envelopeFailure([&] { CoreDeviceVersion::parse(text); });
    // Compared by value and by text. The offending input is repeated verbatim, so for the empty
    // text the message simply ends after "version ".
    EXPECT_EQ(error, SimulatorCoreDeviceError(
                         SimulatorCoreDeviceError::Unavailable{std::string("Invalid CoreDevice version ") + text}));
    EXPECT_EQ(error.description(),
              std::string("Simulator CoreDevice service unavailable: Invalid CoreDevice version ") + text);
  }
  // The platform root's CoreDevice framework.
  EXPECT_EQ(CoreDeviceVersion::installed(), CoreDeviceVersion::parse("506.7"));
}

TEST(CoreDeviceEnvelopeTests, TheRequestIsSixKeysInOrder) {
  CoreDeviceRequest<CoreDeviceEmptyInput> request{"com.apple.coredevice.action.querymotioncapabilities",
                                                  "0A1B2C3D-0000-4000-8000-00000000000F",
                                                  CoreDeviceVersion::parse("506.7"),
                                                  {},
                                                  "11111111-2222-4333-8444-555555555555"};
  // The components are unsigned integers, while the component count and the protocol version are
  // signed. The expected dictionary has to use the same XPC types as the encoder, not just the
  // same numbers.
  auto components = xpc::Array::create();
  components->append(xpc::UInt64::create(506));
  components->append(xpc::UInt64::create(7));
  auto expected = xpcDictionary({
      {"CoreDevice.actionIdentifier", xpc::String::create("com.apple.coredevice.action.querymotioncapabilities")},
      {"CoreDevice.deviceIdentifier", xpc::String::create("0A1B2C3D-0000-4000-8000-00000000000F")},
      {"CoreDevice.invocationIdentifier", xpc::String::create("11111111-2222-4333-8444-555555555555")},
      {"CoreDevice.CoreDeviceDDIProtocolVersion", xpc::Int64::create(1)},
      {"CoreDevice.coreDeviceVersion", xpcDictionary({{"components", components},
                                                      {"originalComponentsCount", xpc::Int64::create(2)},
                                                      {"stringValue", xpc::String::create("506.7")}})},
      {"CoreDevice.input", xpc::Dictionary::create()},
  });
  auto encoded = xpc::as<xpc::Dictionary>(XPCEncoder().encode(request));
  ASSERT_NE(encoded, nullptr);
  EXPECT_TRUE(xpc::equal(encoded, expected));
  // The order of the keys is checked on its own, entry by entry, so that the test does not lean on
  // the dictionary comparison for it.
  for (std::size_t i = 0; i < expected->count(); ++i)
    EXPECT_EQ(encoded->entries()[i].first, expected->entries()[i].first);
}

// Smallest element of a reply that can go wrong in two ways: `active` with a wrong type and
// `bounds` left out. The key strings given to field() are the ones the expected error paths end
// in.
struct EnvelopeDisplay {
  bool active = false;
  std::vector<double> bounds;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("active", self.active);
    c.field("bounds", self.bounds);
  }
};
// Nests the displays one level down, so that a fault inside an element has a path with both the
// key "displays" and an index.
struct EnvelopeReport {
  std::vector<EnvelopeDisplay> displays;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("displays", self.displays);
  }
};

TEST(CoreDeviceEnvelopeTests, RepliesAndTheirFailures) {
  using Envelope = CoreDeviceReply::Envelope<EnvelopeReport>;
  using Empty = CoreDeviceReply::Envelope<CoreDeviceReply::CoreDeviceEmptyOutput>;
  // Takes `active` as a bare XPC object so that a wrong type can be planted, and leaves the bounds
  // key out on request. The bounds array is empty: it is the presence of the key that counts.
  auto display = [](xpc::ObjectRef active, bool withBounds) {
    auto d = xpcDictionary({{"active", active}});
    if (withBounds) d->set("bounds", xpc::Array::create());
    return d;
  };
  auto displays = xpc::Array::create();
  displays->append(display(xpc::Bool::create(true), true));
  displays->append(display(xpc::Bool::create(false), true));
  auto good = xpcDictionary({{"CoreDevice.output", xpcDictionary({{"displays", displays}})}});
  EXPECT_EQ(SimulatorCoreDevice::decode<Envelope>(good).output.displays.size(), 2u);

  auto providerError = xpcDictionary({{"domain", xpc::String::create("X")}, {"code", xpc::Int64::create(4)}});
  // The output alone would be an acceptable empty reply, so the failure shows that an error entry
  // wins over an output entry. Its domain and code become "X (4)".
  auto both = xpcDictionary({{"CoreDevice.error", providerError}, {"CoreDevice.output", xpc::Dictionary::create()}});
  EXPECT_EQ(envelopeFailure([&] { SimulatorCoreDevice::decode<Empty>(both); }).description(),
            "Simulator CoreDevice service unavailable: X (4)");

  // The path in the text shows how far decoding got: to the missing output key, nowhere when the
  // root is not a dictionary, and into the error entry when that entry itself lacks its code.
  const std::pair<xpc::ObjectRef, const char*> malformed[] = {
      {xpc::Dictionary::create(),
       "Invalid simulator CoreDevice response: CoreDevice.output: Missing key CoreDevice.output"},
      {xpc::Int64::create(1), "Invalid simulator CoreDevice response: Expected dictionary, found int64"},
      {xpcDictionary({{"CoreDevice.error", xpcDictionary({{"domain", xpc::String::create("X")}})}}),
       "Invalid simulator CoreDevice response: CoreDevice.error.code: Missing key code"},
  };
  for (const auto& [reply, text] : malformed) {
    const auto failure = envelopeFailure([&] { SimulatorCoreDevice::decode<Empty>(reply); });
    EXPECT_EQ(failure.description(), text);
    // The decoding error is kept as an exception and not just as text, so it can be thrown again
    // with its type intact.
    EXPECT_THROW(std::rethrow_exception(failure.underlying()), XPCDecodingError) << text;
  }

  // Index 0 has a text where a bool belongs, index 1 is sound and index 2 lacks its bounds.
  // Decoding stops at the first fault, so just index 0 is reported.
  auto third = xpc::Array::create();
  third->append(display(xpc::String::create("yes"), true));
  third->append(display(xpc::Bool::create(true), true));
  third->append(display(xpc::Bool::create(true), false));
  auto report = [](xpc::ObjectRef list) {
    return xpcDictionary({{"CoreDevice.output", xpcDictionary({{"displays", list}})}});
  };
  EXPECT_EQ(
      envelopeFailure([&] { SimulatorCoreDevice::decode<Envelope>(report(third)); }).description(),
      "Invalid simulator CoreDevice response: CoreDevice.output.displays.Index 0.active: Expected bool, found string");
  // Two sound elements and then the one without bounds, so the reported index must be 2.
  auto missing = xpc::Array::create();
  missing->append(third->at(1));
  missing->append(third->at(1));
  missing->append(third->at(2));
  EXPECT_EQ(envelopeFailure([&] { SimulatorCoreDevice::decode<Envelope>(report(missing)); }).description(),
            "Invalid simulator CoreDevice response: CoreDevice.output.displays.Index 2.bounds: Missing key bounds");
}

TEST(SimulatorCoreDeviceErrorTests, ConnectionFailuresInCoreDeviceTerms) {
  using C = SimulatorXPCConnectionError;
  // Both errors share a domain and differ in code alone. A failed lookup with code 405 becomes
  // "not supported"; with code 2 it stays "unavailable".
  auto unsupported = std::make_shared<const vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 405);
  auto other = std::make_shared<const vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 2);
  const std::string motion = "com.apple.coredevice.feature.monitormotion";
  // A failed lookup is worded by its cause: the unsupported code yields the name of the feature,
  // another error its own description, and a null cause falls back to the service name.
  const std::pair<C, std::string> rows[] = {
      {C(C::NotBooted{motion, TargetState::booting}),
       "Simulator CoreDevice service unavailable: com.apple.coredevice.feature.monitormotion: the simulator is "
       "Booting, not booted"},
      {C(C::NotBooted{"s", TargetState::shuttingDown}),
       "Simulator CoreDevice service unavailable: s: the simulator is Shutting Down, not booted"},
      {C(C::LookupFailed{motion, unsupported}),
       "Simulator CoreDevice capability not supported: com.apple.coredevice.feature.monitormotion"},
      {C(C::LookupFailed{"s", other}), "Simulator CoreDevice service unavailable: " + other->localizedDescription()},
      {C(C::LookupFailed{"s", nullptr}), "Simulator CoreDevice service unavailable: s"},
      {C(C::SymbolsUnavailable{}), "Simulator CoreDevice capability not supported: Simulator XPC symbols"},
      {C(C::ConnectionFailed{}), "Simulator CoreDevice service unavailable: Simulator XPC connection"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(SimulatorCoreDeviceError::connection(error).description(), text);
  EXPECT_EQ(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}).description(),
            "Timed out waiting for the simulator CoreDevice reply");
  EXPECT_EQ(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"a"}),
            SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"a"}));
  // The same text under another alternative is a different error.
  EXPECT_FALSE(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"a"}) ==
               SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"a"}));
  // The lookup error travels along as the underlying exception, and its code proves that it is the
  // original one.
  const auto lookup = SimulatorCoreDeviceError::connection(C(C::LookupFailed{"s", other})).underlying();
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { std::rethrow_exception(lookup); }).code(), 2);
}

TEST(SimulatorCoreDeviceErrorTests, ACauseFollowsTheTextAndComparesByItsOwnText) {
  using E = SimulatorCoreDeviceError;
  // Every call makes a new exception object, so two causes can compare equal by their text but not
  // by being the same object.
  auto cause = [](const char* text) { return std::make_exception_ptr(std::runtime_error(text)); };
  // With an empty text the cause stands alone, without a leading separator; with "a.b" the two are
  // joined as "a.b: bad".
  const E lost(E::Unavailable{"", cause("lost")});
  EXPECT_EQ(lost.description(), "Simulator CoreDevice service unavailable: lost");
  EXPECT_EQ(E(E::Malformed{"a.b", cause("bad")}).description(), "Invalid simulator CoreDevice response: a.b: bad");
  EXPECT_EQ(lost, E(E::Unavailable{"", cause("lost")}));
  EXPECT_FALSE(lost == E(E::Unavailable{"", cause("gone")}));
  // Both would read "lost" at the end, yet one has it as a cause and the other as its text, and
  // the two are kept apart.
  EXPECT_FALSE(lost == E(E::Unavailable{"lost"}));
}

}  // namespace
