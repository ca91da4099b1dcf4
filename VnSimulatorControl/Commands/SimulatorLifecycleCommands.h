// Boots a simulator and waits for its states: the lifecycle commands of one simulator.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Management/TargetCommands.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnSimulatorControl/Configuration/SimulatorBootConfiguration.h"

namespace vnp::appkit {
class Workspace;
}

namespace vn {

class Simulator;

class SimulatorLifecycleCommands : public LifecycleCommands {
 public:
  explicit SimulatorLifecycleCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  const std::shared_ptr<Simulator>& simulator() const { return simulator_; }

  // Boots a shut-down simulator (a booted one is left as it is) and, with verifyUsable, waits for
  // the end of its boot sequence. Fails with SimulatorStateError in any other state, with the
  // platform's error, or with PollTimeoutError when the boot does not complete within the slow
  // time-out.
  Task<void> boot(SimulatorBootConfiguration configuration) const;
  // Returns once the simulator's state equals the given one; no time limit.
  Task<void> resolveState(TargetState state) override;
  // Returns once the simulator is in another state than the given one; no time limit.
  Task<void> resolveLeavesState(TargetState state) override;
  // Waits for Booted and then a terminal boot status (see verifySimulatorIsBooted).
  Task<void> resolveUsable(std::optional<PollDeadline> deadline) const;
  // Asks the simulator to open the URL, trying three times.
  Task<void> open(std::string url) const;
  // Brings the Simulator application of the selected Xcode to the front, opening it when it does
  // not run. Refused for a custom device set and when more than one copy runs.
  Task<void> focus() const;
  Task<void> focus(vnp::appkit::Workspace& workspace) const;

 private:
  std::shared_ptr<Simulator> simulator_;
};

// Waits for the Booted state and then for a terminal boot status, logging the status as it
// changes and again while it stalls. Both phases share the deadline, counted from the call;
// without one the slow time-out of the global configuration applies.
Task<void> verifySimulatorIsBooted(std::shared_ptr<Simulator> simulator, std::optional<PollDeadline> deadline);

}  // namespace vn
