// The device-control orientation service: one DTUHID-shaped request that answers with the
// simulator's current device orientation, decoded directly (no CoreDevice output envelope).
#pragma once

#include <memory>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"
#include "VnSimulatorControl/HID/DTUHIDModels.h"

namespace vn {

class Simulator;

struct SimulatorOrientationProtocol {
  static constexpr const char* kFeature = "com.apple.coredevice.feature.remote.devicecontrol.orientation";

  // {"currentOrientation": {}}
  struct Request {};
  struct Reply {
    SimulatorDeviceOrientation currentDeviceOrientation = SimulatorDeviceOrientation::unknown;

    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("currentDeviceOrientation", self.currentDeviceOrientation);
    }
  };

  // The request message as sent.
  static DTUHIDMessage<Request> request();
  // One request through a CoreDevice session; its errors are SimulatorCoreDeviceError's, an
  // orientation text outside the seven a malformed reply.
  static Task<SimulatorDeviceOrientation> read(std::shared_ptr<Simulator> simulator);
};

template <>
struct XPCCoding<SimulatorOrientationProtocol::Request> {
  static void encode(XPCEncoderImpl& encoder, const SimulatorOrientationProtocol::Request&) {
    encoder.container().nestedContainer("currentOrientation");
  }
};

}  // namespace vn
