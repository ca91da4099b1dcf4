// A simulator's persistent guest transports, at most one per scope, kept in its command cache.
#pragma once

#include <map>
#include <memory>

#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeServiceScope.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class Simulator;
class SimulatorFrameworkBridgePersistentTransport;

class BridgeTransportsByScope {
 public:
  // The transport stored for the scope, or a new one that `make` builds and that is kept.
  template <class Make>
  std::shared_ptr<SimulatorFrameworkBridgePersistentTransport> transport(BridgeServiceScope scope, Make&& make) {
    vnbase::MutexLock guard(lock_);
    auto& stored = transports_[scope];
    if (!stored) stored = std::forward<Make>(make)();
    return stored;
  }

 private:
  vnbase::Mutex lock_;
  std::map<BridgeServiceScope, std::shared_ptr<SimulatorFrameworkBridgePersistentTransport>> transports_
      VN_GUARDED_BY(lock_);
};

// The simulator's transport for the scope: the shared one carries guest commands, the exclusive one
// streams. Made on first use and kept for the life of the simulator.
std::shared_ptr<SimulatorFrameworkBridgePersistentTransport> frameworkBridgeTransport(
    const std::shared_ptr<Simulator>& simulator, BridgeServiceScope scope);

}  // namespace vn
