// A debugserver running on the host, attached to an application of a simulator and listening on
// the loopback address.
#pragma once

#include <string>
#include <vector>

#include "VnControlCore/Management/DebugServerCommands.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"

namespace vn {

class SimulatorDebugServer final : public DebugServer {
 public:
  SimulatorDebugServer(RunningSubprocess process, std::vector<std::string> lldbBootstrapCommands)
      : process_(std::move(process)), lldbBootstrapCommands_(std::move(lldbBootstrapCommands)) {}

  const RunningSubprocess& process() const { return process_; }
  std::vector<std::string> lldbBootstrapCommands() const override { return lldbBootstrapCommands_; }
  // Ends the debugserver (SIGTERM, SIGKILL after a second); the application is left as it is.
  // Never fails, also when the debugserver has already ended.
  Task<void> cancel() override;

 private:
  RunningSubprocess process_;
  std::vector<std::string> lldbBootstrapCommands_;
};

}  // namespace vn
