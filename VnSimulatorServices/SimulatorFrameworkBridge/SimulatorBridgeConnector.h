// Connections to a simulator's guest for one persistent transport: the transport's scope for
// exchanges, a private guest for every stream.
#pragma once

#include <memory>

#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeConnection.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeServiceScope.h"

namespace vn {

class Simulator;

class SimulatorBridgeConnector final : public BridgeConnector {
 public:
  // Weak: the transport holding the connector lives in the simulator's own command cache.
  SimulatorBridgeConnector(std::weak_ptr<Simulator> simulator, BridgeServiceScope scope)
      : simulator_(std::move(simulator)), scope_(scope) {}

  Task<std::shared_ptr<BridgeConnection>> connection() override;
  Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> streamConnection() override;

 private:
  std::weak_ptr<Simulator> simulator_;
  BridgeServiceScope scope_;
};

}  // namespace vn
