// The failures of starting, feeding, waiting for and judging a child, and the error of a child
// that did not end cleanly. The errors' shape is the library's one (see Utility/Error.h).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Subprocess/TerminationStatus.h"

namespace vn {

struct SubprocessErrorCases {
  struct UnacceptableTermination {
    TerminationStatus status;
    ExitPolicy policy;
    std::string executable;
    std::int32_t processIdentifier = 0;
    std::optional<std::string> errorMessage;
  };
  // The system refused to start the child, with errno `errorNumber`.
  struct LaunchFailed {
    std::string executable;
    std::int32_t errorNumber = 0;
  };
  // A text the child is started with holds a NUL, where it would be cut short: `what` names it
  // ("An argument").
  struct TextHoldsNul {
    std::string executable;
    std::string what;
  };
  struct OutputUnavailable {
    std::string path;
    std::int32_t errorNumber = 0;
  };
  struct InputUnavailable {
    std::int32_t errorNumber = 0;
  };
  // The writer that feeds the child's input could not be made.
  struct InputWriterUnavailable {
    std::exception_ptr underlying;
  };
  struct InputAlreadyAttached {};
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
    std::int32_t errorNumber = 0;
  };
  using Case = std::variant<UnacceptableTermination, LaunchFailed, TextHoldsNul, OutputUnavailable, InputUnavailable,
                            InputWriterUnavailable, InputAlreadyAttached, InputUnsupported, TimedOut, WaitFailed>;

  static std::string describe(const Case& value);
};

class SubprocessError : public CaseError<SubprocessErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ProcessTerminationErrorCases {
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

  static std::string describe(const Case& value);
};

class ProcessTerminationError : public CaseError<ProcessTerminationErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
