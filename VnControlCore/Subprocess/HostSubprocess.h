// Starting a process on this host: exactly the given standard descriptors, nothing else
// inherited, an empty signal mask, default signal actions, exactly the given environment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Subprocess/Subprocess.h"

namespace vn {

class HostSubprocess {
 public:
  HostSubprocess() = delete;

  // Starts `executable` (never searched for in PATH) with itself as argument zero followed by
  // `arguments`. An absent descriptor leaves that standard descriptor closed in the child. The
  // descriptors stay the caller's. Throws SubprocessError::launchFailed.
  static pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments,
                     const Subprocess::EnvironmentMap& environment, std::optional<int> standardInput,
                     std::optional<int> standardOutput, std::optional<int> standardError);
};

}  // namespace vn
