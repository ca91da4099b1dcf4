// The DTUHID messages: the envelope every CoreDevice HID service takes and the payload records
// it carries. Encode-only: they become XPC dictionaries through XPCEncoder, unsigned integers as
// uint64, an absent optional field left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"
#include "vnp/cf/Value.h"

namespace vn {

template <class Payload>
struct DTUHIDMessage {
  std::string messageType;
  // True only for the liveness probe.
  bool isBarrier = false;
  // The CoreDevice feature the connection was opened with.
  std::string featureIdentifier;
  Payload payload;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("messageType", self.messageType);
    c.field("isBarrier", self.isBarrier);
    c.field("featureIdentifier", self.featureIdentifier);
    c.field("payload", self.payload);
  }
};

enum class HIDButtonState : std::uint64_t { down = 1, up = 2 };
enum class DigitizerEventType : std::uint64_t { start = 0, position = 1, end = 2 };

// A point in 0...1 of the unrotated screen.
struct DigitizerPoint {
  double x = 0;
  double y = 0;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
  }
};

struct IndigoDigitizerEvent {
  DigitizerPoint pointOne;
  // Absent (the key left out) for one finger.
  std::optional<DigitizerPoint> pointTwo;
  DigitizerEventType eventType = DigitizerEventType::start;
  std::uint64_t edge = 0;
  std::uint64_t target = 0;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("pointOne", self.pointOne);
    c.field("pointTwo", self.pointTwo);
    c.field("eventType", self.eventType);
    c.field("edge", self.edge);
    c.field("target", self.target);
  }
};

struct IndigoButtonEvent {
  std::uint64_t usagePage = 0;
  std::uint64_t usageCode = 0;
  HIDButtonState state = HIDButtonState::down;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("usagePage", self.usagePage);
    c.field("usageCode", self.usageCode);
    c.field("state", self.state);
  }
};

struct IndigoKeyboardButtonEvent {
  std::uint64_t usageCode = 0;
  HIDButtonState state = HIDButtonState::down;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("usageCode", self.usageCode);
    c.field("state", self.state);
  }
};

struct IndigoVendorDefinedEvent {
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint32_t version = 0;
  Bytes data;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("usagePage", self.usagePage);
    c.field("usage", self.usage);
    c.field("version", self.version);
    c.field("data", self.data);
  }

  // The virtual-machine control report: page 0xFF61, usage 0x5B, version 0, and the data the
  // binary serialisation of {provider "com.apple.Virtualization.VirtualMachines", source, type,
  // value}. The value may be any property-list value; one that has no binary property-list form
  // (a null, a URL, a text holding NUL, anywhere inside it) throws
  // SimulatorHIDError::vendorReportUnserializable.
  static IndigoVendorDefinedEvent virtualMachineControl(const std::string& source, const std::string& type,
                                                        const vnp::cf::Value& value);
};

// The two enumerations go on the wire as their raw values.
template <>
struct XPCCoding<HIDButtonState> {
  static void encode(XPCEncoderImpl& encoder, const HIDButtonState& value) {
    encoder.singleValueContainer().encode(static_cast<std::uint64_t>(value));
  }
};
template <>
struct XPCCoding<DigitizerEventType> {
  static void encode(XPCEncoderImpl& encoder, const DigitizerEventType& value) {
    encoder.singleValueContainer().encode(static_cast<std::uint64_t>(value));
  }
};

}  // namespace vn
