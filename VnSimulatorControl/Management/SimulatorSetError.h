// Failures of managing the simulators of a device set.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct SimulatorSetErrorCases {
  // The lookup's own failure, when there is one, is the underlying error.
  struct DeviceTypeOrRuntimeUnavailable {
    std::string configuration;
    std::exception_ptr underlying;
  };
  // The shutdown's failure is the underlying error.
  struct ShutdownAfterCreateFailed {
    std::exception_ptr underlying;
  };
  struct SimulatorNotInflated {
    std::string udid;
  };
  struct SimulatorHasNoSet {
    std::string udid;
  };
  struct DeviceCreationFailed {};
  struct DeviceCloneFailed {};
  struct RemovalTimedOut {};
  using Case = std::variant<DeviceTypeOrRuntimeUnavailable, ShutdownAfterCreateFailed, SimulatorNotInflated,
                            SimulatorHasNoSet, DeviceCreationFailed, DeviceCloneFailed, RemovalTimedOut>;

  static std::string describe(const Case& value);
};

class SimulatorSetError : public CaseError<SimulatorSetErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
