// The launcher of host children: spawns with HostSubprocess over this process's environment and
// watches each child's end through its process handle.
#pragma once

#include "VnControlCore/Subprocess/SubprocessLauncher.h"

namespace vn {

class HostSubprocessLauncher final : public SubprocessLauncher {
 public:
  bool supportsStandardInput() const override { return true; }
  Task<LaunchedProcess> spawn(Subprocess subprocess, std::optional<int> standardInput,
                              std::optional<int> standardOutput, std::optional<int> standardError,
                              Logger logger) override;

  // This process's environment, the base every rule is resolved against here.
  static Subprocess::EnvironmentMap processEnvironment();
};

}  // namespace vn
