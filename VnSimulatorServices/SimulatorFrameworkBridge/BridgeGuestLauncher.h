// Runs the guest once with a command line and hands back what it wrote and how it ended.
// Callers hold launchers through this contract so that tests can put another in its place.
#pragma once

#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"

namespace vn {

class BridgeGuestLauncher {
 public:
  virtual ~BridgeGuestLauncher() = default;
  virtual Task<InSimulatorToolOutput> launch(std::vector<std::string> arguments) = 0;
};

}  // namespace vn
