// Failures of managing the simulators of a device set.
#pragma once

#include <exception>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class SimulatorSetError : public Error {
 public:
  // The lookup's own failure, when there is one, is the underlying error.
  struct DeviceTypeOrRuntimeUnavailable {
    std::string configuration;
  };
  // The shutdown's failure is the underlying error.
  struct ShutdownAfterCreateFailed {};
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

  explicit SimulatorSetError(Case errorCase, std::exception_ptr underlying = nullptr);

  static SimulatorSetError deviceTypeOrRuntimeUnavailable(std::string configuration, std::exception_ptr underlying);
  static SimulatorSetError shutdownAfterCreateFailed(std::exception_ptr underlying);
  static SimulatorSetError simulatorNotInflated(std::string udid);
  static SimulatorSetError simulatorHasNoSet(std::string udid);
  static SimulatorSetError deviceCreationFailed();
  static SimulatorSetError deviceCloneFailed();
  static SimulatorSetError removalTimedOut();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
