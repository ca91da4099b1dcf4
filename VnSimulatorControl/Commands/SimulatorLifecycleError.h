// Failures of the lifecycle commands beyond the simulator's state.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorLifecycleError : public Error {
 public:
  struct FocusUnsupportedForCustomDeviceSet {
    std::string deviceSetPath;
  };
  // The applications' one-line list.
  struct FocusAmbiguous {
    std::string runningApplications;
  };
  struct FocusFailed {
    std::string applicationDescription;
  };
  // The framework's refusal, when it gave one, is the underlying error.
  struct OpenURLFailed {
    std::string url;
    std::string simulatorDescription;
  };
  using Case = std::variant<FocusUnsupportedForCustomDeviceSet, FocusAmbiguous, FocusFailed, OpenURLFailed>;

  explicit SimulatorLifecycleError(Case errorCase, std::exception_ptr underlying = nullptr);

  static SimulatorLifecycleError focusUnsupportedForCustomDeviceSet(std::string deviceSetPath);
  static SimulatorLifecycleError focusAmbiguous(std::string runningApplications);
  static SimulatorLifecycleError focusFailed(std::string applicationDescription);
  // "Failed to open URL <url> on simulator <description>[: <underlying>]"
  static SimulatorLifecycleError openURLFailed(std::string url, std::string simulatorDescription,
                                               std::exception_ptr underlying);

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
