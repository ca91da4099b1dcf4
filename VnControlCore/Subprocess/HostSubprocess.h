// Starting a process on this host: exactly the given standard descriptors, nothing else
// inherited, an empty signal mask, default signal actions, exactly the given environment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Subprocess/Subprocess.h"

namespace vnp::darwin {
class ProcessHandle;
}

namespace vn {

class HostSubprocess {
 public:
  HostSubprocess() = delete;

  // Where the child stands: in its caller's process group, or leading one of its own, so that
  // whatever it starts can be ended with it.
  enum class ProcessGroup { caller, own };

  // Starts `executable` (never searched for in PATH) with itself as argument zero followed by
  // `arguments`. An absent descriptor leaves that standard descriptor closed in the child. The
  // descriptors stay the caller's. Throws SubprocessError::launchFailed.
  static pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments,
                     const Subprocess::EnvironmentMap& environment, std::optional<int> standardInput,
                     std::optional<int> standardOutput, std::optional<int> standardError,
                     ProcessGroup group = ProcessGroup::caller);

  // Waits for the child to end, reaps it and returns its raw wait status. Only one watch may be
  // awaited per child. The wait cannot be cancelled. Throws SubprocessError::waitFailed (after
  // logging the failure) when the child cannot be reaped, for instance because it was reaped
  // elsewhere: an unknown status is never passed off as a clean exit.
  static Task<std::int32_t> exitStatLoc(pid_t pid, std::shared_ptr<vnp::darwin::ProcessHandle> handle, Logger logger);
};

}  // namespace vn
