/*
 * Finds or builds a simulator's persistent transport for a scope. The holder comes from the
 * simulator's command cache, so callers with the same simulator and scope meet the same transport.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeTransportsByScope.h"

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorBridgeConnector.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"

namespace vn {

std::shared_ptr<SimulatorFrameworkBridgePersistentTransport> frameworkBridgeTransport(
    const std::shared_ptr<Simulator>& simulator, BridgeServiceScope scope) {
  const auto transports = simulator->commandCache().resolve<std::shared_ptr<BridgeTransportsByScope>>(
      [] { return std::make_shared<BridgeTransportsByScope>(); });
  // The lambda runs under the holder's lock, and only when the scope has no transport yet.
  return transports->transport(scope, [&] {
    return std::make_shared<SimulatorFrameworkBridgePersistentTransport>(
        std::make_shared<SimulatorBridgeConnector>(simulator, scope));
  });
}

}  // namespace vn
