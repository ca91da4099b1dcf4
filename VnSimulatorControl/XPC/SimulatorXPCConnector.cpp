/*
 * Puts a state check in front of a namespace's lookup. connect() does not wait for a boot: a
 * booting simulator makes it throw, so callers await bootFinished() first and then connect.
 */
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/XPC/SimDeviceNamespace.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace vn {

SimulatorXPCNamespace::~SimulatorXPCNamespace() = default;

std::shared_ptr<vnp::xpc::Connection> SimulatorXPCConnector::connect(const std::string& service) const {
  // Read once, so the error reports the very state that failed the test.
  TargetState state = xpcNamespace->simulatorState();
  if (state != TargetState::booted)
    throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::NotBooted{service, state});
  return xpcNamespace->lookup(service);
}

SimulatorXPCConnector SimulatorXPCConnector::simulator(const Simulator& simulator) {
  return SimulatorXPCConnector(std::make_shared<SimDeviceNamespace>(simulator.device(), vnp::dispatch::Queue::main()));
}

Task<void> SimulatorXPCConnector::bootFinished() const { return xpcNamespace->bootFinished(); }

}  // namespace vn
