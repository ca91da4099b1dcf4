// The entrance of the simulator library: loads the simulator framework, opens the shared service
// context of the selected developer directory and the configured device set.
#pragma once

#include <memory>

#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContext.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"

namespace vn {

class SimulatorControlBootstrap {
 public:
  // Fails with the first failure of its steps, unchanged; a failed bootstrap leaves no set.
  explicit SimulatorControlBootstrap(SimulatorControlConfiguration configuration);

  const SimulatorControlConfiguration& configuration() const { return configuration_; }
  // Replacing the configuration changes nothing already built.
  void setConfiguration(SimulatorControlConfiguration configuration) { configuration_ = std::move(configuration); }
  const std::shared_ptr<SimulatorServiceContext>& serviceContext() const { return serviceContext_; }
  // Logs under the name "simulator_set".
  const std::shared_ptr<SimulatorSet>& set() const { return set_; }

 private:
  SimulatorControlConfiguration configuration_;
  std::shared_ptr<SimulatorServiceContext> serviceContext_;
  std::shared_ptr<SimulatorSet> set_;
};

}  // namespace vn
