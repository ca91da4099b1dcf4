/*
 * Prepares the child process description for a debug-adapter server: it checks the requested path,
 * creates the log folder and an empty log file, then joins the path to the simulator's data
 * directory. Nothing is started here; each step that fails throws its own error case.
 */
#include "VnSimulatorControl/Commands/SimulatorDapServerCommand.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "VnControlCore/Commands/ContainedFile.h"
#include "VnSimulatorControl/Commands/SimulatorDapServerError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/UUID.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

Logger SimulatorDapServerCommand::debugLogger(const Simulator& simulator) { return simulator.logger()->debug(); }

Subprocess SimulatorDapServerCommand::prepareServer(const Simulator& simulator, const std::string& path) {
  const auto components = pathComponents(path);
  // The test is on whole components, so "a/../b" is refused even though it would stay inside,
  // while "a..b" passes. A NUL would end the path early once it is used as a C string.
  if (path.find('\0') != std::string::npos ||
      std::find(components.begin(), components.end(), "..") != components.end()) {
    throw SimulatorDapServerError(SimulatorDapServerError::PathOutsideDataDirectory{path});
  }
  const std::string folder = vnp::fnd::appendingPathComponent(simulator.coreSimulatorLogsDirectory(), "dap");
  std::error_code error;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // no error.
  std::filesystem::create_directories(folder, error);
  if (error) throw SimulatorDapServerError(SimulatorDapServerError::LogDirectoryCreationFailed{folder, error});
  const std::string logFile = vnp::fnd::appendingPathComponent(folder, vnp::fnd::UUID().UUIDString() + ".log");
  // O_EXCL makes the open fail if the name is taken, so an existing file or link is never reused.
  // The server gets the path, not this descriptor.
  const vnp::posix::Descriptor created(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!created) throw SimulatorDapServerError(SimulatorDapServerError::LogFileCreationFailed{logFile});
  simulator.logger()->debug()->log("Dap Command: Launching dap server logging at path " + logFile);
  const std::optional<std::string> dataPath = simulator.dataDirectory();
  if (!dataPath) throw SimulatorDapServerError(SimulatorDapServerError::NoDataDirectory{});
  return Subprocess{vnp::fnd::appendingPathComponent(*dataPath, path),
                    {},
                    Subprocess::Environment::exact({{"LLDBVSCODE_LOG", logFile}}),
                    Subprocess::LaunchMode::defaultMode};
}

// The command owns the simulator, so it stays alive while a server runs.
SimulatorDapServerCommand Simulator::dapServer() { return SimulatorDapServerCommand(shared_from_this()); }

}  // namespace vn
