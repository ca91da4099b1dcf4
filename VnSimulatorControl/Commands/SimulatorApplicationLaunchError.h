// The failures of launching an application in a simulator before the device is asked to.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorApplicationLaunchErrorCases {
  // The lookup's failure follows the sentence.
  struct LaunchingUninstalledApplication {
    std::string bundleID;
    std::exception_ptr underlying;
  };
  struct ApplicationAlreadyRunning {
    std::string bundleID;
    std::int32_t processIdentifier = 0;
  };
  struct NoDataDirectory {
    std::string bundleID;
  };
  struct ForegroundIfRunningIncompatibleWithWaitForDebugger {};
  using Case = std::variant<LaunchingUninstalledApplication, ApplicationAlreadyRunning, NoDataDirectory,
                            ForegroundIfRunningIncompatibleWithWaitForDebugger>;

  static std::string describe(const Case& value);
};

class SimulatorApplicationLaunchError : public CaseError<SimulatorApplicationLaunchErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
