/*
 * Binds a simulator to the framework bridge call; the returned closure holds the shared pointer,
 * so the simulator lives as long as the runner.
 */
#include "VnSimulatorServices/Commands/GuestCommandRunner.h"

#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"

namespace vn {

GuestCommandRunner simulatorGuestCommands(std::shared_ptr<Simulator> simulator) {
  return [simulator = std::move(simulator)](BridgeCommand command) {
    return runSimulatorFrameworkBridge(simulator, std::move(command));
  };
}

}  // namespace vn
