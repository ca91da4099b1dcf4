// The DTUHID messages as the XPC trees the service receives, the vendor report read back by the
// property-list reader (and the values it refuses), and the version threshold that picks the input
// mechanism.
#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"
#include "VnSimulatorControl/HID/DTUHIDModels.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransportSelection.h"
#include "VnSimulatorControl/HID/SimulatorOrientationProtocol.h"
#include "VnSimulatorControl/HID/SimulatorOrientationWrite.h"
#include "VnSimulatorControl/XPC/XPCValue.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vn;
constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";

template <class Payload>
XPCValue treeOf(const std::string& type, const Payload& payload, bool barrier = false) {
  // The side under test: the typed message goes through XPCEncoder, to be compared with a tree
  // that envelope builds by hand.
  return XPCValue(XPCEncoder().encode(DTUHIDMessage<Payload>{type, barrier, kDigitizer, payload}));
}

// Spells out the keys without using the encoder, so a renamed or missing key in the encoded
// message shows up as a difference.
XPCValue envelope(const std::string& type, XPCValue payload, bool barrier = false) {
  return XPCValue::dictionary({{"messageType", XPCValue::string(type)},
                               {"isBarrier", XPCValue::boolean(barrier)},
                               {"featureIdentifier", XPCValue::string(kDigitizer)},
                               {"payload", std::move(payload)}});
}

XPCValue point(double x, double y) {
  return XPCValue::dictionary({{"x", XPCValue::double_(x)}, {"y", XPCValue::double_(y)}});
}

TEST(DTUHIDMessages, EncodeAsTheTreesTheServiceReads) {
  // The button state travels as a number: up is 2 here, and down is 1 in the last case of this
  // test. This is also the one message sent with the barrier set.
  EXPECT_EQ(treeOf("IndigoKeyboardButtonEvent", IndigoKeyboardButtonEvent{0, HIDButtonState::up}, true),
            envelope("IndigoKeyboardButtonEvent",
                     XPCValue::dictionary({{"usageCode", XPCValue::uint64(0)}, {"state", XPCValue::uint64(2)}}), true))
      << "the liveness probe";
  EXPECT_EQ(
      treeOf("IndigoDigitizerEvent", IndigoDigitizerEvent{{0.5, 0.25}, std::nullopt, DigitizerEventType::end, 3, 7}),
      envelope("IndigoDigitizerEvent", XPCValue::dictionary({{"pointOne", point(0.5, 0.25)},
                                                             {"eventType", XPCValue::uint64(2)},
                                                             {"edge", XPCValue::uint64(3)},
                                                             {"target", XPCValue::uint64(7)}})))
      << "one finger: no pointTwo key at all";
  // A second finger adds the pointTwo key. An edge or target of 0 is still written, unlike an
  // absent second point, which leaves no key behind.
  EXPECT_EQ(treeOf("IndigoDigitizerEvent",
                   IndigoDigitizerEvent{{0.1, 0.2}, DigitizerPoint{0.3, 0.4}, DigitizerEventType::start, 0, 0}),
            envelope("IndigoDigitizerEvent", XPCValue::dictionary({{"pointOne", point(0.1, 0.2)},
                                                                   {"pointTwo", point(0.3, 0.4)},
                                                                   {"eventType", XPCValue::uint64(0)},
                                                                   {"edge", XPCValue::uint64(0)},
                                                                   {"target", XPCValue::uint64(0)}})));
  EXPECT_EQ(treeOf("IndigoButtonEvent", IndigoButtonEvent{12, 0x40, HIDButtonState::down}),
            envelope("IndigoButtonEvent", XPCValue::dictionary({{"usagePage", XPCValue::uint64(12)},
                                                                {"usageCode", XPCValue::uint64(0x40)},
                                                                {"state", XPCValue::uint64(1)}})));
}

TEST(DTUHIDMessages, TheVirtualMachineControlReportHoldsExactlyItsFourKeys) {
  auto report = IndigoVendorDefinedEvent::virtualMachineControl("orientation-picker-control", "enum", "portrait");
  EXPECT_EQ(report.usagePage, 0xFF61);
  EXPECT_EQ(report.usage, 0x5B);
  EXPECT_EQ(report.version, 0u);
  // Stops the test here if the data is too short, since taking the first eight bytes below would
  // otherwise run past its end.
  ASSERT_GE(report.data.size(), 8u);
  EXPECT_EQ(std::string(report.data.begin(), report.data.begin() + 8), "bplist00");
  vnp::fnd::PropertyListFormat format;
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(report.data.data()), report.data.size()), nullptr, &format);
  ASSERT_TRUE(value);
  // Compares the whole dictionary, so a missing key fails as much as an additional one. The data
  // is read back first, so the test does not depend on how the binary form lays out its objects.
  EXPECT_EQ(*value, vnp::cf::Value(vnp::cf::Dict{{"provider", "com.apple.Virtualization.VirtualMachines"},
                                                 {"source", "orientation-picker-control"},
                                                 {"type", "enum"},
                                                 {"value", "portrait"}}));
  auto tree = XPCValue(XPCEncoder().encode(report));
  const auto* fields = tree.get<XPCValue::Dictionary>();
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at("usagePage"), XPCValue::uint64(0xFF61));
  EXPECT_EQ(fields->at("version"), XPCValue::uint64(0));
  // The property list travels as one block of bytes; it is not unfolded into nested XPC values.
  EXPECT_EQ(fields->at("data"), XPCValue::data(report.data));
}

TEST(DTUHIDMessages, TheVirtualMachineControlReportCarriesAnyPropertyListValue) {
  using vnp::cf::Value;
  // The values cover what a careless conversion would lose: a negative integer, bytes that are not
  // text, dates of either sign, and containers within containers. The string's length is given as
  // 14, so it holds the zero after "not" and the literal's closing zero; code that stopped at the
  // first zero would bring back just "not".
  const Value carried[] = {
      Value(true),
      Value(std::int64_t{-7}),
      Value(0.25),
      Value(vnp::cf::Data{0, 1, 0xFF}),
      Value(vnp::cf::Date{1'700'000'000}),
      Value(vnp::cf::Date{-1'567'468'800}),
      Value(std::string("not\0cut short", 14)),
      Value(vnp::cf::Array{Value("landscape"), Value(std::int64_t{90})}),
      Value(vnp::cf::Dict{{"angle", Value(180.0)}, {"names", Value(vnp::cf::Array{Value("a")})}}),
  };
  for (const auto& value : carried) {
    auto report = IndigoVendorDefinedEvent::virtualMachineControl("hinge-control", "angle", value);
    auto read = vnp::fnd::PropertyListSerialization::propertyListWithData(
        std::string_view(reinterpret_cast<const char*>(report.data.data()), report.data.size()), nullptr, nullptr);
    ASSERT_TRUE(read);
    const auto* dictionary = read->get<vnp::cf::Dict>();
    ASSERT_TRUE(dictionary);
    // The storage index printed on failure tells which kind of value did not survive.
    EXPECT_EQ(dictionary->at("value"), value) << value.storage().index();
  }

  // Nothing of a value that has no property-list form reaches the wire, however deep it sits.
  const Value refused[] = {
      Value(vnp::cf::Null{}),
      Value(vnp::cf::URL{"/tmp/x"}),
      Value(vnp::cf::Array{Value("fine"), Value(vnp::cf::Null{})}),
      Value(vnp::cf::Dict{{"inner", Value(vnp::cf::URL{"/tmp/x"})}}),
  };
  // The same refusal is expected at the top level and inside an array or dictionary, even beside
  // an element that would be fine by itself. The call throws, so no partly filled report comes
  // back, and the error carries the source it was given.
  for (const auto& value : refused) {
    auto error = vn::testing::thrown<SimulatorHIDError>(
        [&] { IndigoVendorDefinedEvent::virtualMachineControl("hinge-control", "angle", value); });
    const auto* unserializable = std::get_if<SimulatorHIDError::VendorReportUnserializable>(&error.value());
    ASSERT_TRUE(unserializable) << error.printedForm();
    EXPECT_EQ(unserializable->source, "hinge-control");
  }
}

TEST(DTUHIDThreshold, NumericVersionsFromThe1155Point4On) {
  // Versions compare part by part as numbers, not as text: 1155.10 meets 1155.4 because 10 is
  // greater than 4, though as text it would sort before it. 1155.3.9 is decided at 3 against 4,
  // whatever follows, and a bare 1155 falls short. An unknown version does not meet the threshold.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1155.4", true},   {"1155.10", true},   {"1156", true},     {"1160.2", true},      {"1155", false},
      {"1154.99", false}, {"1155.3.9", false}, {"1051.49", false}, {std::nullopt, false},
  };
  for (const auto& [version, met] : cases) EXPECT_EQ(DTUHIDThreshold::isMet(version), met) << version.value_or("none");
}

TEST(OrientationMessages, TheRequestTreeTheBackendAndTheWriteRoutesValues) {
  // What is asked for is named by a key with an empty dictionary as its value, so the key has to
  // be there although it carries nothing.
  EXPECT_EQ(
      XPCValue(XPCEncoder().encode(SimulatorOrientationProtocol::request())),
      XPCValue::dictionary({{"messageType", XPCValue::string("OrientationRequest")},
                            {"isBarrier", XPCValue::boolean(false)},
                            {"featureIdentifier", XPCValue::string(SimulatorOrientationProtocol::kFeature)},
                            {"payload", XPCValue::dictionary({{"currentOrientation", XPCValue::dictionary({})}})}}));

  // Capabilities that are left unset lead to the legacy service. The guest's motion state is
  // chosen in just one of these cases, where the first value is known to be false and the second
  // known to be true.
  const std::pair<MotionCapabilities, OrientationReadBackend> backends[] = {
      {{true, std::nullopt}, OrientationReadBackend::legacyService},
      {{std::nullopt, false}, OrientationReadBackend::legacyService},
      {{}, OrientationReadBackend::legacyService},
      {{false, true}, OrientationReadBackend::guestMotionState},
  };
  for (const auto& [capabilities, backend] : backends) EXPECT_EQ(capabilities.orientationReadBackend(), backend);

  using O = SimulatorHIDDeviceOrientation;
  using C = SimulatorOrientationConvention;
  struct Route {
    O given;
    const char* vendorValue;
    O purpleInterface;
    O purpleDevice;
  };
  // The interface convention passes the orientation on as given. The device convention swaps the
  // two landscapes, so landscapeRight goes out as landscapeLeft and the other way round, while
  // both portraits stay as they are. Mixing up the conventions would therefore show only in
  // landscape.
  const Route routes[] = {
      {O::portrait, "portrait", O::portrait, O::portrait},
      {O::portraitUpsideDown, "pud", O::portraitUpsideDown, O::portraitUpsideDown},
      {O::landscapeRight, "landscape-right", O::landscapeRight, O::landscapeLeft},
      {O::landscapeLeft, "landscape-left", O::landscapeLeft, O::landscapeRight},
  };
  for (const auto& route : routes) {
    EXPECT_EQ(orientationPickerValue(route.given), route.vendorValue);
    EXPECT_EQ(purpleOrientation(route.given, C::interface), route.purpleInterface);
    EXPECT_EQ(purpleOrientation(route.given, C::device), route.purpleDevice);
  }
  // Face down has no counterpart among the routes above, so it is refused with a message that
  // lists the four orientations that can be written.
  EXPECT_EQ(SimulatorOrientationError(SimulatorOrientationError::Unwritable{SimulatorDeviceOrientation::faceDown})
                .description(),
            "Device orientation faceDown cannot be set; choose portrait, portraitUpsideDown, landscapeLeft or "
            "landscapeRight");
}

}  // namespace
