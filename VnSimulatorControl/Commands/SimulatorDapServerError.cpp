#include "VnSimulatorControl/Commands/SimulatorDapServerError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using E = SimulatorDapServerError;

std::string describe(const E::Case& errorCase) {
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

}  // namespace

E::SimulatorDapServerError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

E E::logDirectoryCreationFailed(std::string path, std::error_code underlying) {
  return E(LogDirectoryCreationFailed{std::move(path), underlying});
}
E E::logFileCreationFailed(std::string path) { return E(LogFileCreationFailed{std::move(path)}); }
E E::noDataDirectory() { return E(NoDataDirectory{}); }
E E::pathOutsideDataDirectory(std::string path) { return E(PathOutsideDataDirectory{std::move(path)}); }

}  // namespace vn
