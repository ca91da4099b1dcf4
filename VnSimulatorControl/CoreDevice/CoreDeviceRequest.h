// The request envelope of a CoreDevice action, the input of actions that take none, and the input
// of streaming actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VnSimulatorControl/CoreDevice/CoreDeviceVersion.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"
#include "vnp/fnd/UUID.h"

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

// A streaming action's input: its own input beside the side channel its events arrive on.
template <class ActualInput>
struct CoreDeviceStreamInput {
  struct StreamProxy {
    vnp::fnd::UUID sideChannel;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("sideChannel", self.sideChannel);
    }
  };
  ActualInput actualInput;
  StreamProxy streamProxy;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("actualInput", self.actualInput);
    c.field("streamProxy", self.streamProxy);
  }
};

// A streaming action's event: a batch of elements pushed on the side channel it names.
template <class Element>
struct CoreDeviceStreamEvent {
  struct Pushing {
    std::vector<Element> elements;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("elements", self.elements);
    }
  };
  struct Status {
    Pushing pushing;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("pushing", self.pushing);
    }
  };
  std::string channel;
  Status status;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("XPCSideChannel.uniqueIdentifier", self.channel);
    c.field("CoreDevice.XPCMessageKey.sideChannelStatus", self.status);
  }
};

}  // namespace vn
