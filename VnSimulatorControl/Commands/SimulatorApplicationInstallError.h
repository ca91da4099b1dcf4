// The failures of installing an application on a simulator.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorApplicationInstallError : public Error {
 public:
  struct InstallFailed {
    std::string bundleDescription;
    std::string options;
  };
  struct ProcessSuspended {
    std::string bundleID;
    std::int32_t processIdentifier = 0;
    bool debuggerAttached = false;
  };
  struct ProcessDebuggerAttached {
    std::string bundleID;
    std::int32_t processIdentifier = 0;
  };
  struct TargetNotBooted {
    std::string state;
  };
  struct TargetUnavailable {
    std::string reason;
  };
  struct InstallingSystemApplication {
    std::string applicationDescription;
  };
  struct ApplicationMissingExecutable {
    std::string path;
  };
  struct UnsupportedArchitectures {
    std::vector<std::string> binaryArchitectures;
    std::string binaryPath;
    std::vector<std::string> simulatorArchitectures;
  };
  using Case =
      std::variant<InstallFailed, ProcessSuspended, ProcessDebuggerAttached, TargetNotBooted, TargetUnavailable,
                   InstallingSystemApplication, ApplicationMissingExecutable, UnsupportedArchitectures>;

  explicit SimulatorApplicationInstallError(Case errorCase);

  static SimulatorApplicationInstallError installFailed(std::string bundleDescription, std::string options);
  static SimulatorApplicationInstallError processSuspended(std::string bundleID, std::int32_t processIdentifier,
                                                           bool debuggerAttached);
  static SimulatorApplicationInstallError processDebuggerAttached(std::string bundleID, std::int32_t processIdentifier);
  static SimulatorApplicationInstallError targetNotBooted(std::string state);
  static SimulatorApplicationInstallError targetUnavailable(std::string reason);
  static SimulatorApplicationInstallError installingSystemApplication(std::string applicationDescription);
  static SimulatorApplicationInstallError applicationMissingExecutable(std::string path);
  static SimulatorApplicationInstallError unsupportedArchitectures(std::vector<std::string> binaryArchitectures,
                                                                   std::string binaryPath,
                                                                   std::vector<std::string> simulatorArchitectures);

  // The cases an install attempt passes on as they are: the checks of the simulator and of a
  // running copy, never turned into installFailed.
  bool isInstallCheck() const;

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
