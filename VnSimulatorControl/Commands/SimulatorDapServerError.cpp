#include "VnSimulatorControl/Commands/SimulatorDapServerError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using E = SimulatorDapServerError;

}  // namespace

std::string SimulatorDapServerErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const E::LogDirectoryCreationFailed& c) {
            return "Dap Command: Failed to create log director on path " + c.path +
                   ". Error: " + c.underlying.message();
          },
          [](const E::LogFileCreationFailed& c) { return "Failed to create log file on path " + c.path; },
          [](const E::NoDataDirectory&) { return std::string("Simulator has no data directory"); },
          [](const E::PathOutsideDataDirectory& c) {
            return "The DAP server path " + c.path +
                   " is not inside the simulator's data directory: \"..\" components and NUL bytes are refused";
          },
      },
      errorCase);
}

}  // namespace vn
