// Ends a process this program did not spawn and so cannot reap: signals it, optionally checks
// that it existed, waits for it to leave the process table, and escalates to SIGKILL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Processes/ProcessFetcher.h"

namespace vnp::darwin {
class ProcessHandle;
}

namespace vn {

struct ProcessTerminatorErrorCases {
  struct ProcessDoesNotExist {
    std::int32_t processIdentifier = 0;
  };
  struct KillFailed {
    std::int32_t processIdentifier = 0;
    std::int32_t errorNumber = 0;
  };
  struct ProcessDidNotDisappear {
    std::int32_t processIdentifier = 0;
    // Carried for diagnostics, not shown.
    std::string processInfo;
  };
  struct SigkillAfterFailedKill {
    std::int32_t processIdentifier = 0;
    std::int32_t signo = 0;
    std::exception_ptr underlying;
  };
  // Refused before any signal: 0 and negative identifiers address process groups or every process.
  struct InvalidProcessIdentifier {
    std::int32_t processIdentifier = 0;
  };
  struct InvalidSignal {
    std::int32_t signo = 0;
  };
  using Case = std::variant<ProcessDoesNotExist, KillFailed, ProcessDidNotDisappear, SigkillAfterFailedKill,
                            InvalidProcessIdentifier, InvalidSignal>;

  static std::string describe(const Case& value);
};

class ProcessTerminatorError : public CaseError<ProcessTerminatorErrorCases> {
 public:
  using CaseError::CaseError;
};

class ProcessTerminator {
 public:
  struct Options {
    static constexpr unsigned checkProcessExistsBeforeSignal = 4;
    static constexpr unsigned checkDeathAfterSignal = 8;
    static constexpr unsigned backoffToSIGKILL = 16;

    unsigned rawValue = 0;
    bool contains(unsigned option) const { return (rawValue & option) == option; }
  };

  // Seconds the process gets by default to leave the table after the signal.
  static constexpr double kDisappearanceTimeout = 20;

  struct Configuration {
    std::int32_t signo = 9;
    Options options;
    // Seconds the process gets to leave the table after each signal, the SIGKILL of a back-off too.
    double disappearanceTimeout = kDisappearanceTimeout;

    // SIGKILL with every option.
    static Configuration defaultConfiguration() { return Configuration{9, Options{28}}; }
  };

  ProcessTerminator(Configuration configuration, std::shared_ptr<ProcessFetcher> processFetcher, Strand workQueue,
                    Logger logger);

  const Configuration& configuration() const { return configuration_; }

  // Throws ProcessTerminatorError, or the table poll's error other than its time-out (such as
  // cancellation).
  Task<void> terminate(std::int32_t processIdentifier) const;
  // The same through a handle on the process: signals reach it and no later holder of its
  // identifier, and its end is read from the handle instead of the process table.
  Task<void> terminate(std::shared_ptr<vnp::darwin::ProcessHandle> process) const;

 private:
  // What the two ways of naming a process differ in; the steps around it are one.
  struct Target;
  static Task<void> terminate(ProcessTerminator self, std::shared_ptr<const Target> target);

  Configuration configuration_;
  std::shared_ptr<ProcessFetcher> processFetcher_;
  Strand workQueue_;
  Logger logger_;
};

}  // namespace vn
