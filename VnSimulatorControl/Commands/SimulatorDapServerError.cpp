/*
 * Words the failures of preparing a debug-adapter server, one handler per case of the variant,
 * each naming the path it concerns where the case has one.
 */
#include "VnSimulatorControl/Commands/SimulatorDapServerError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorDapServerErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const SimulatorDapServerError::LogDirectoryCreationFailed& c) {
            // The system's reason is an error_code, not an exception, so its message is written
            // into the sentence here.
            return "Dap Command: Failed to create log director on path " + c.path +
                   ". Error: " + c.underlying.message();
          },
          [](const SimulatorDapServerError::LogFileCreationFailed& c) {
            return "Failed to create log file on path " + c.path;
          },
          [](const SimulatorDapServerError::NoDataDirectory&) {
            // A std::string, to match the type the other handlers return.
            return std::string("Simulator has no data directory");
          },
          [](const SimulatorDapServerError::PathOutsideDataDirectory& c) {
            return "The DAP server path " + c.path +
                   " is not inside the simulator's data directory: \"..\" components and NUL bytes are refused";
          },
      },
      errorCase);
}

}  // namespace vn
