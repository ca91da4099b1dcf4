// Shuts a simulator down safely from whatever state it is in, and reboots it.
#pragma once

#include <memory>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Management/TargetCommands.h"

namespace vn {

class Simulator;

class SimulatorPowerCommands : public PowerCommands {
 public:
  // `creationSettleTimeout`: seconds a simulator still being created is given to settle before it
  // is erased.
  explicit SimulatorPowerCommands(std::shared_ptr<Simulator> simulator,
                                  double creationSettleTimeout = ControlCoreGlobalConfiguration::regularTimeout)
      : simulator_(std::move(simulator)), creationSettleTimeout_(creationSettleTimeout) {}

  const std::shared_ptr<Simulator>& simulator() const { return simulator_; }

  // Returns once the simulator is shut down. A simulator still being created is waited for (and
  // erased when it does not settle in time); a running one is asked to shut down. Fails with
  // SimulatorStateError when the state cannot be read, with the platform's error, or with
  // PollTimeoutError when the simulator does not reach Shutdown in time.
  Task<void> shutdown() override;
  // Shuts down, then boots with the default configuration; no boot when the shutdown fails.
  Task<void> reboot() override;

 private:
  std::shared_ptr<Simulator> simulator_;
  double creationSettleTimeout_;
};

}  // namespace vn
