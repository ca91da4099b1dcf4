#include "VnSimulatorServices/Commands/GuestCommandRunner.h"

#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeRoute.h"

namespace vn {

GuestCommandRunner simulatorGuestCommands(std::shared_ptr<Simulator>) {
  return [](BridgeCommand command) -> Task<std::string> {
    throw SimulatorFrameworkBridgeError::transportFailed(serviceAndAction(command), "no shared guest road yet");
  };
}

}  // namespace vn
