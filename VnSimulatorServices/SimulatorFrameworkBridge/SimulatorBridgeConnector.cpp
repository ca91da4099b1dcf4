/*
 * Supplies guest connections by handing the simulator to the persistent transport's establish,
 * with the connector's own scope for exchanges and the exclusive scope for streams.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorBridgeConnector.h"

#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"

namespace vn {

Task<std::shared_ptr<BridgeConnection>> SimulatorBridgeConnector::connection() {
  // Awaited here because the result must be converted to the base class pointer.
  co_return co_await SimulatorFrameworkBridgePersistentTransport::establish(simulator_, scope_);
}

Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> SimulatorBridgeConnector::streamConnection() {
  return SimulatorFrameworkBridgePersistentTransport::establish(simulator_, BridgeServiceScope::exclusive);
}

}  // namespace vn
