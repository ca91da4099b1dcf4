#include "VnControlCore/Subprocess/SubprocessError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {
namespace {

std::string describe(const SubprocessError::Case& value) {
  return std::visit(
      Overloaded{
          [](const SubprocessError::UnacceptableTermination& c) {
            std::string text = "Process " + std::to_string(c.processIdentifier) + " (" + c.executable + ") ";
            text += c.status.isExited() ? "exited with code " : "terminated with signal ";
            text += std::to_string(c.status.number()) + ", which is not acceptable";
            if (c.errorMessage && !c.errorMessage->empty()) {
              text += ": " + *c.errorMessage;
            }
            return text;
          },
          [](const SubprocessError::LaunchFailed& c) { return "Failed to launch " + c.executable + ": " + c.message; },
          [](const SubprocessError::OutputUnavailable& c) {
            return "Cannot create output for " + c.path + ": " + c.message;
          },
          [](const SubprocessError::InputUnavailable& c) { return "Cannot create input: " + c.message; },
          [](const SubprocessError::InputUnsupported& c) {
            return "Cannot give " + c.executable + " a standard input: its launcher provides no way of connecting one";
          },
          [](const SubprocessError::TimedOut& c) {
            return "Process " + std::to_string(c.processIdentifier) + " (" + c.executable +
                   ") did not terminate within " + doubleDescription(c.seconds) + " seconds";
          },
          [](const SubprocessError::WaitFailed& c) {
            return "Failed to get the exit status of process " + std::to_string(c.processIdentifier) + ": " + c.message;
          },
      },
      value);
}

std::string describe(const ProcessTerminationError::Case& value) {
  return std::visit(Overloaded{
                        [](const ProcessTerminationError::ExitedWithSignal& c) {
                          return "Process " + std::to_string(c.processIdentifier) + " (" + c.processName +
                                 ") exited with signal " + std::to_string(c.signal);
                        },
                        [](const ProcessTerminationError::ExitedWithCode& c) {
                          return "Process " + std::to_string(c.processIdentifier) + " (" + c.processName +
                                 ") exited with code " + std::to_string(c.exitCode);
                        },
                    },
                    value);
}

}  // namespace

SubprocessError::SubprocessError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SubprocessError SubprocessError::unacceptableTermination(TerminationStatus status, ExitPolicy policy,
                                                         std::string executable, std::int32_t processIdentifier,
                                                         std::optional<std::string> errorMessage) {
  return SubprocessError(UnacceptableTermination{status, std::move(policy), std::move(executable), processIdentifier,
                                                 std::move(errorMessage)});
}

SubprocessError SubprocessError::launchFailed(std::string executable, std::string message) {
  return SubprocessError(LaunchFailed{std::move(executable), std::move(message)});
}

SubprocessError SubprocessError::outputUnavailable(std::string path, std::string message) {
  return SubprocessError(OutputUnavailable{std::move(path), std::move(message)});
}

SubprocessError SubprocessError::inputUnavailable(std::string message) {
  return SubprocessError(InputUnavailable{std::move(message)});
}

SubprocessError SubprocessError::inputUnsupported(std::string executable) {
  return SubprocessError(InputUnsupported{std::move(executable)});
}

SubprocessError SubprocessError::timedOut(double seconds, std::string executable, std::int32_t processIdentifier) {
  return SubprocessError(TimedOut{seconds, std::move(executable), processIdentifier});
}

SubprocessError SubprocessError::waitFailed(std::int32_t processIdentifier, std::string message) {
  return SubprocessError(WaitFailed{processIdentifier, std::move(message)});
}

ProcessTerminationError::ProcessTerminationError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

ProcessTerminationError ProcessTerminationError::exitedWithSignal(std::int32_t processIdentifier,
                                                                  std::string processName, std::int32_t signal) {
  return ProcessTerminationError(ExitedWithSignal{processIdentifier, std::move(processName), signal});
}

ProcessTerminationError ProcessTerminationError::exitedWithCode(std::int32_t processIdentifier, std::string processName,
                                                                std::int32_t exitCode) {
  return ProcessTerminationError(ExitedWithCode{processIdentifier, std::move(processName), exitCode});
}

}  // namespace vn
