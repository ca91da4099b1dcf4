/*
 * Asks a simulator for its orientation with one encoded request, sent through a session opened for
 * the same feature name the message carries, and takes the orientation out of the decoded reply.
 */
#include "VnSimulatorControl/HID/SimulatorOrientationProtocol.h"

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

DTUHIDMessage<SimulatorOrientationProtocol::Request> SimulatorOrientationProtocol::request() {
  return {"OrientationRequest", false, kFeature, Request{}};
}

// The by-value shared pointer lives in the coroutine frame, so the simulator outlasts the await.
Task<SimulatorDeviceOrientation> SimulatorOrientationProtocol::read(std::shared_ptr<Simulator> simulator) {
  auto client = coreDeviceClient(*simulator);
  auto message = XPCEncoder().encode(request());
  auto session = client->session<SimulatorDeviceOrientation>(kFeature);
  co_return co_await session->read(message, [](const vnp::xpc::ObjectRef& reply) {
    return SimulatorCoreDevice::decode<Reply>(reply).currentDeviceOrientation;
  });
}

}  // namespace vn
