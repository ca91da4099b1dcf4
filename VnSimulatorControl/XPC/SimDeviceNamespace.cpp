/*
 * Adapts a CoreSimulator device to the namespace interface: state reads, service lookups and the
 * boot wait all go to the same device.
 */
#include "VnSimulatorControl/XPC/SimDeviceNamespace.h"

#include "VnControlCore/Async/PollUntilTrue.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnection.h"

namespace vn {

namespace {

TargetState deviceState(const vnp::cs::SimDevice& device) {
  return targetStateFromRawValue(device.state()).value_or(TargetState::unknown);
}

}  // namespace

TargetState SimDeviceNamespace::simulatorState() { return deviceState(*device); }

std::shared_ptr<vnp::xpc::Connection> SimDeviceNamespace::lookup(const std::string& service) {
  // The lookup lambda shares ownership of the device rather than pointing back at this object.
  return SimulatorXPCConnection::connect(service, [device = device](const std::string& name) {
    SimulatorXPCLookupResult result;
    result.port = device->lookup(name, &result.error);
    return result;
  });
}

Task<void> SimDeviceNamespace::bootFinished() {
  // Any state but booting ends the wait, shut down and unknown included, so a caller that needs a
  // booted simulator has to check the state afterwards.
  return pollUntilTrue(Strand(queue), 0.1, std::nullopt,
                       [device = device] { return deviceState(*device) != TargetState::booting; });
}

}  // namespace vn
