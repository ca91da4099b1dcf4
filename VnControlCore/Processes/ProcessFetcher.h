// Questions about the host's processes, answered from the kernel's process table: launch path,
// arguments and environment, processes by name, and whether one runs, is stopped or is debugged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Errors/Error.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

struct RunningProcessInfo {
  std::int32_t processIdentifier = 0;
  std::string launchPath;
  // The whole argument vector, element 0 included.
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;

  std::string processName() const;
  std::string description() const;
  bool operator==(const RunningProcessInfo&) const = default;
};

struct ProcessFetcherErrorCases {
  struct ProcessInfoUnavailable {
    std::int32_t processIdentifier = 0;
  };
  // The sampler's own failure follows the sentence after ": ".
  struct StackshotFailed {
    std::int32_t processIdentifier = 0;
    std::exception_ptr underlying;
  };
  using Case = std::variant<ProcessInfoUnavailable, StackshotFailed>;

  static std::string describe(const Case& value);
};

class ProcessFetcherError : public CaseError<ProcessFetcherErrorCases> {
 public:
  using CaseError::CaseError;
};

class ProcessFetcher {
 public:
  ProcessFetcher();
  virtual ~ProcessFetcher();
  ProcessFetcher(const ProcessFetcher&) = delete;
  ProcessFetcher& operator=(const ProcessFetcher&) = delete;

  // The kernel's limit on a process's argument area, read once; 1 MiB when unreadable.
  static std::size_t maxArgumentBufferSize();

  // Absent when the process does not exist or its argument area cannot be read.
  virtual std::optional<RunningProcessInfo> processInfo(std::int32_t processIdentifier);
  virtual std::vector<RunningProcessInfo> processes(const std::string& processName);
  // Each throws ProcessFetcherError::processInfoUnavailable when the process is not in the table.
  virtual bool isProcessRunning(std::int32_t processIdentifier);
  virtual bool isProcessStopped(std::int32_t processIdentifier);
  virtual bool isDebuggerAttached(std::int32_t processIdentifier);

  // Polls every 0.1 seconds, without a deadline, until a debugger is attached and the process
  // runs again; the debugger continues it, nothing is sent from here. Throws
  // processInfoUnavailable once the process is gone.
  static Task<void> waitForDebuggerToAttachAndContinue(std::int32_t processIdentifier);
  // Polls every 0.1 seconds, without a deadline, until the process is stopped.
  static Task<void> waitForStopSignal(std::int32_t processIdentifier);
  // The report of the system's stack sampler (one second of the process), whatever the
  // sampler's exit status. Throws ProcessFetcherError::stackshotFailed when it cannot be run.
  static Task<std::string> sampleStackshot(std::int32_t processIdentifier);

 protected:
  vnbase::Mutex lock_;

  virtual std::optional<RunningProcessInfo> readProcessInfo(std::int32_t processIdentifier) VN_REQUIRES(lock_);

 private:
  std::vector<char> argumentBuffer_ VN_GUARDED_BY(lock_);
  std::vector<pid_t> pidBuffer_ VN_GUARDED_BY(lock_);
};

// Parses a process's argument area (count, executable path, padding, arguments, environment).
// Absent when the area is too short or counts no argument.
std::optional<RunningProcessInfo> parseProcessArguments(std::int32_t processIdentifier, const char* area,
                                                        std::size_t size);

}  // namespace vn
