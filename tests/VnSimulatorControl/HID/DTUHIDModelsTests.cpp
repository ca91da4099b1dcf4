// The DTUHID messages as the XPC trees the service receives, the vendor report read back by the
// property-list reader, and the version threshold that picks the input mechanism.
#include <gtest/gtest.h>

#include "VnSimulatorControl/HID/DTUHIDModels.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransportSelection.h"
#include "VnSimulatorControl/XPC/XPCValue.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vn;
constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";

template <class Payload>
XPCValue treeOf(const std::string& type, const Payload& payload, bool barrier = false) {
  return XPCValue(XPCEncoder().encode(DTUHIDMessage<Payload>{type, barrier, kDigitizer, payload}));
}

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
  ASSERT_GE(report.data.size(), 8u);
  EXPECT_EQ(std::string(report.data.begin(), report.data.begin() + 8), "bplist00");
  vnp::fnd::PropertyListFormat format;
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(report.data.data()), report.data.size()), nullptr, &format);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, vnp::cf::Value(vnp::cf::Dict{{"provider", "com.apple.Virtualization.VirtualMachines"},
                                                 {"source", "orientation-picker-control"},
                                                 {"type", "enum"},
                                                 {"value", "portrait"}}));
  auto tree = XPCValue(XPCEncoder().encode(report));
  const auto* fields = tree.get<XPCValue::Dictionary>();
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at("usagePage"), XPCValue::uint64(0xFF61));
  EXPECT_EQ(fields->at("version"), XPCValue::uint64(0));
  EXPECT_EQ(fields->at("data"), XPCValue::data(report.data));
}

TEST(DTUHIDThreshold, NumericVersionsFromThe1155Point4On) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1155.4", true},   {"1155.10", true},   {"1156", true},     {"1160.2", true},      {"1155", false},
      {"1154.99", false}, {"1155.3.9", false}, {"1051.49", false}, {std::nullopt, false},
  };
  for (const auto& [version, met] : cases) EXPECT_EQ(DTUHIDThreshold::isMet(version), met) << version.value_or("none");
}

}  // namespace
