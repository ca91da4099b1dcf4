// The failures of installing an application on a simulator.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorApplicationInstallErrorCases {
  // `underlying` is the failure of the install or of finding the application afterwards.
  struct InstallFailed {
    std::string bundleDescription;
    std::string options;
    std::exception_ptr underlying = nullptr;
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
  // `executable` is the bundle's own name for it; a link on the way leaves the bundle, wherever it
  // ends.
  struct ExecutableOutsideBundle {
    std::string path;
    std::string executable;
  };
  // The bundle's name for its executable is a path ("/bin/sh", "../x", "sub/x", ".."), not a name.
  struct ExecutableNameUnfit {
    std::string path;
    std::string executable;
  };
  // A FIFO, a device or a socket, which no executable is.
  struct ExecutableNotRegular {
    std::string path;
    std::string executable;
  };
  // `infoPlist` is where in the bundle it is read from; a link on the way leaves the bundle.
  struct InfoPlistOutsideBundle {
    std::string path;
    std::string infoPlist;
  };
  // Two of the places an Info.plist is read from hold one.
  struct InfoPlistAmbiguous {
    std::string path;
    std::string first;
    std::string second;
  };
  struct UnsupportedArchitectures {
    std::vector<std::string> binaryArchitectures;
    std::string binaryPath;
    std::vector<std::string> simulatorArchitectures;
  };
  // The copy made for the device is not the bundle the checks read; `underlying` is why the copy
  // could not be described, when it could not.
  struct ApplicationChanged {
    std::string path;
    std::exception_ptr underlying = nullptr;
  };
  using Case = std::variant<InstallFailed, ProcessSuspended, ProcessDebuggerAttached, TargetNotBooted,
                            TargetUnavailable, InstallingSystemApplication, ApplicationMissingExecutable,
                            ExecutableOutsideBundle, ExecutableNameUnfit, ExecutableNotRegular, InfoPlistOutsideBundle,
                            InfoPlistAmbiguous, UnsupportedArchitectures, ApplicationChanged>;

  static std::string describe(const Case& value);
};

class SimulatorApplicationInstallError : public CaseError<SimulatorApplicationInstallErrorCases> {
 public:
  using CaseError::CaseError;
  // The cases an install attempt passes on as they are: the checks of the simulator and of a
  // running copy, never turned into installFailed.
  bool isInstallCheck() const;
};

}  // namespace vn
