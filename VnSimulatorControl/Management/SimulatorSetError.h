// Failures of managing the simulators of a device set.
#pragma once

#include <optional>
#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class SimulatorSetError : public Error {
 public:
  enum class Case {
    deviceTypeOrRuntimeUnavailable,
    shutdownAfterCreateFailed,
    simulatorNotInflated,
    simulatorHasNoSet,
    deviceCreationFailed,
    deviceCloneFailed,
    removalTimedOut,
  };

  static SimulatorSetError deviceTypeOrRuntimeUnavailable(std::string configuration, std::optional<std::string> reason);
  static SimulatorSetError shutdownAfterCreateFailed(std::optional<std::string> reason);
  static SimulatorSetError simulatorNotInflated(std::string udid);
  static SimulatorSetError simulatorHasNoSet(std::string udid);
  static SimulatorSetError deviceCreationFailed();
  static SimulatorSetError deviceCloneFailed();
  static SimulatorSetError removalTimedOut();
  ~SimulatorSetError() override;

  Case errorCase() const { return case_; }

 private:
  SimulatorSetError(Case errorCase, std::string description);
  Case case_;
};

}  // namespace vn
