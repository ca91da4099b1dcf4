/*
 * Turns the subprocess errors into the sentences people read in logs and messages. Each describe
 * function visits the variant of its error family and builds the text from the fields of the case
 * it finds. System failures carry an errno value, which becomes words through the generic
 * category.
 */
#include "VnControlCore/Subprocess/SubprocessError.h"

#include <system_error>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

std::string ProcessTerminationErrorCases::describe(const Case& value) {
  // std::visit must find a lambda for each alternative, so a case added to the variant needs its
  // text here before the code compiles.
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

std::string SubprocessErrorCases::describe(const Case& value) {
  return std::visit(
      Overloaded{
          [](const SubprocessError::UnacceptableTermination& c) {
            // Exit code 2 from process 41 running /bin/ls, with the message "no access", reads
            // "Process 41 (/bin/ls) exited with code 2, which is not acceptable: no access".
            std::string text = "Process " + std::to_string(c.processIdentifier) + " (" + c.executable + ") ";
            text += c.status.isExited() ? "exited with code " : "terminated with signal ";
            text += std::to_string(c.status.number()) + ", which is not acceptable";
            // An absent message and an empty one are treated alike, so the text never ends in a
            // bare colon.
            if (c.errorMessage && !c.errorMessage->empty()) {
              text += ": " + *c.errorMessage;
            }
            return text;
          },
          [](const SubprocessError::LaunchFailed& c) {
            return "Failed to launch " + c.executable + ": " + std::generic_category().message(c.errorNumber);
          },
          [](const SubprocessError::TextHoldsNul& c) {
            // The text itself is left out and only its description is shown, as in "An argument
            // holds a NUL byte".
            return "Failed to launch " + c.executable + ": " + c.what + " holds a NUL byte";
          },
          [](const SubprocessError::OutputUnavailable& c) {
            return "Cannot create output for " + c.path + ": " + std::generic_category().message(c.errorNumber);
          },
          [](const SubprocessError::InputUnavailable& c) {
            return "Cannot create input: " + std::generic_category().message(c.errorNumber);
          },
          [](const SubprocessError::InputWriterUnavailable& c) {
            return withUnderlyingError("Cannot create input", c.underlying);
          },
          [](const SubprocessError::InputAlreadyAttached&) {
            // Wrapped in std::string because std::visit requires the same return type from all the
            // lambdas, and a bare literal would give a pointer.
            return std::string("Cannot create input: this input source is already attached to a launch");
          },
          [](const SubprocessError::InputUnsupported& c) {
            return "Cannot give " + c.executable + " a standard input: its launcher provides no way of connecting one";
          },
          [](const SubprocessError::TimedOut& c) {
            return "Process " + std::to_string(c.processIdentifier) + " (" + c.executable +
                   ") did not terminate within " + doubleDescription(c.seconds) + " seconds";
          },
          [](const SubprocessError::WaitFailed& c) {
            return "Failed to get the exit status of process " + std::to_string(c.processIdentifier) + ": " +
                   std::generic_category().message(c.errorNumber);
          },
      },
      value);
}

}  // namespace vn
