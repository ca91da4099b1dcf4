// The touchscreens of a simulator as its universal HID service lists them: each touchscreen's
// display identity and the digitizer target that reaches it. Every problem of the reply is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorControl/XPC/XPCDecoder.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"
#include "VnSimulatorControl/XPC/XPCValue.h"

namespace vn {

struct SimulatorTouchscreen {
  std::string displayUniqueID;
  // 1 to 255.
  std::uint32_t digitizerTarget = 0;
  bool operator==(const SimulatorTouchscreen&) const = default;
};

struct SimulatorTouchscreenProtocol {
  static constexpr const char* kFeature = "com.apple.coredevice.feature.remote.universalhidservice";
  static constexpr std::size_t kMaximumServices = 256;

  // The bare request: {"isBarrier": false, "payload": {"connectedServices": {}}}.
  struct Request {
    struct Payload {
      struct ConnectedServices {
        template <class C, class S>
        static void codingFields(C&, S&) {}
      };
      ConnectedServices connectedServices;
      template <class C, class S>
      static void codingFields(C& c, S& self) {
        c.field("connectedServices", self.connectedServices);
      }
    };
    bool isBarrier = false;
    Payload payload;
    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("isBarrier", self.isBarrier);
      c.field("payload", self.payload);
    }
  };

  struct Reply {
    struct Service {
      struct Touchscreen {
        std::uint64_t serviceID = 0;
        std::optional<std::string> displayUUID;
      };
      std::optional<XPCValue> primaryUsagePage;
      std::optional<XPCValue> primaryUsage;
      // Read only for a touchscreen: the digitizer page (uint64 13) and touch screen usage (uint64 4).
      std::optional<Touchscreen> touchscreen;
    };
    std::vector<Service> connectedServices;

    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("connectedServices", self.connectedServices);
    }
  };

  // Decodes and validates one reply: the touchscreens sorted by display identity. Throws
  // SimulatorCoreDeviceError.
  static std::vector<SimulatorTouchscreen> touchscreens(const vnp::xpc::ObjectRef& reply);
};

template <>
struct XPCCoding<SimulatorTouchscreenProtocol::Reply::Service> {
  static SimulatorTouchscreenProtocol::Reply::Service decode(const XPCDecoderImpl& decoder);
};

}  // namespace vn
