// The one interface behind every way of starting a child: on this host, or inside a simulator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Subprocess/Subprocess.h"

namespace vnp::darwin {
class ProcessHandle;
}

namespace vn {

struct LaunchedProcess {
  std::int32_t processIdentifier = 0;
  // Delivers the child's raw wait status once it has ended; called once, from any thread. Throws
  // SubprocessError::waitFailed when the end cannot be observed.
  std::function<Task<std::int32_t>()> exitStatLoc;
  // Bound to the child itself, so signals cannot reach a later process with the same
  // identifier. Absent where the launcher has none; signals then go by identifier.
  std::shared_ptr<vnp::darwin::ProcessHandle> handle;
};

class SubprocessLauncher {
 public:
  virtual ~SubprocessLauncher();

  // Whether the child can be given a standard input descriptor.
  virtual bool supportsStandardInput() const = 0;
  // Starts the child with the three descriptors (absent: none in that place) as its 0, 1 and 2;
  // they stay the caller's. Returns once the child exists.
  virtual Task<LaunchedProcess> spawn(Subprocess subprocess, std::optional<int> standardInput,
                                      std::optional<int> standardOutput, std::optional<int> standardError,
                                      Logger logger) = 0;
};

}  // namespace vn
