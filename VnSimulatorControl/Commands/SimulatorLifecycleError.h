// Failures of the lifecycle commands beyond the simulator's state.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorLifecycleErrorCases {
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
    std::exception_ptr underlying;
  };
  using Case = std::variant<FocusUnsupportedForCustomDeviceSet, FocusAmbiguous, FocusFailed, OpenURLFailed>;

  static std::string describe(const Case& value);
};

class SimulatorLifecycleError : public CaseError<SimulatorLifecycleErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
