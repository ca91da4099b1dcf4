// The failures of launching an application in a simulator before the device is asked to.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorApplicationLaunchError : public Error {
 public:
  // The lookup's failure follows the sentence.
  struct LaunchingUninstalledApplication {
    std::string bundleID;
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

  explicit SimulatorApplicationLaunchError(Case errorCase, std::exception_ptr underlying = nullptr);

  static SimulatorApplicationLaunchError launchingUninstalledApplication(std::string bundleID,
                                                                         std::exception_ptr underlying);
  static SimulatorApplicationLaunchError applicationAlreadyRunning(std::string bundleID,
                                                                   std::int32_t processIdentifier);
  static SimulatorApplicationLaunchError noDataDirectory(std::string bundleID);
  static SimulatorApplicationLaunchError foregroundIfRunningIncompatibleWithWaitForDebugger();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
