// The failures of starting, feeding, waiting for and judging a child, and the error of a child
// that did not end cleanly. The errors' shape is the library's one (see Utility/Error.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Subprocess/TerminationStatus.h"

namespace vn {

class SubprocessError : public Error {
 public:
  struct UnacceptableTermination {
    TerminationStatus status;
    ExitPolicy policy;
    std::string executable;
    std::int32_t processIdentifier = 0;
    std::optional<std::string> errorMessage;
  };
  struct LaunchFailed {
    std::string executable;
    std::string message;
  };
  struct OutputUnavailable {
    std::string path;
    std::string message;
  };
  struct InputUnavailable {
    std::string message;
  };
  struct InputUnsupported {
    std::string executable;
  };
  struct TimedOut {
    double seconds = 0;
    std::string executable;
    std::int32_t processIdentifier = 0;
  };
  // The child's end could not be observed, so its status is unknown.
  struct WaitFailed {
    std::int32_t processIdentifier = 0;
    std::string message;
  };
  using Case = std::variant<UnacceptableTermination, LaunchFailed, OutputUnavailable, InputUnavailable,
                            InputUnsupported, TimedOut, WaitFailed>;

  explicit SubprocessError(Case errorCase);

  static SubprocessError unacceptableTermination(TerminationStatus status, ExitPolicy policy, std::string executable,
                                                 std::int32_t processIdentifier,
                                                 std::optional<std::string> errorMessage);
  static SubprocessError launchFailed(std::string executable, std::string message);
  static SubprocessError outputUnavailable(std::string path, std::string message);
  static SubprocessError inputUnavailable(std::string message);
  static SubprocessError inputUnsupported(std::string executable);
  static SubprocessError timedOut(double seconds, std::string executable, std::int32_t processIdentifier);
  static SubprocessError waitFailed(std::int32_t processIdentifier, std::string message);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

class ProcessTerminationError : public Error {
 public:
  struct ExitedWithSignal {
    std::int32_t processIdentifier = 0;
    std::string processName;
    std::int32_t signal = 0;
  };
  struct ExitedWithCode {
    std::int32_t processIdentifier = 0;
    std::string processName;
    std::int32_t exitCode = 0;
  };
  using Case = std::variant<ExitedWithSignal, ExitedWithCode>;

  explicit ProcessTerminationError(Case errorCase);

  static ProcessTerminationError exitedWithSignal(std::int32_t processIdentifier, std::string processName,
                                                  std::int32_t signal);
  static ProcessTerminationError exitedWithCode(std::int32_t processIdentifier, std::string processName,
                                                std::int32_t exitCode);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
