// The request envelope of a CoreDevice action, and the input of actions that take none.
#pragma once

#include <cstdint>
#include <string>

#include "VnSimulatorControl/CoreDevice/CoreDeviceVersion.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"

namespace vn {

// Encodes as an empty dictionary.
struct CoreDeviceEmptyInput {};

template <>
struct XPCCoding<CoreDeviceEmptyInput> {
  static void encode(XPCEncoderImpl& encoder, const CoreDeviceEmptyInput&) { encoder.container(); }
};

template <class Input>
struct CoreDeviceRequest {
  std::string action;
  std::string deviceID;  // upper case
  CoreDeviceVersion version;
  Input input;
  std::string invocationIdentifier;  // a fresh random UUID, upper case

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    // The keys go out in this order; the protocol version is always 1.
    c.field("CoreDevice.actionIdentifier", self.action);
    c.field("CoreDevice.deviceIdentifier", self.deviceID);
    c.field("CoreDevice.invocationIdentifier", self.invocationIdentifier);
    c.field("CoreDevice.CoreDeviceDDIProtocolVersion", std::int64_t{1});
    c.field("CoreDevice.coreDeviceVersion", self.version);
    c.field("CoreDevice.input", self.input);
  }
};

}  // namespace vn
