#include "VnSimulatorControl/Management/SimulatorSetError.h"

#include "VnControlCore/Utility/Error.h"

namespace vn {

SimulatorSetError::SimulatorSetError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(errorCase) {}

SimulatorSetError::~SimulatorSetError() = default;

SimulatorSetError SimulatorSetError::deviceTypeOrRuntimeUnavailable(std::string configuration,
                                                                    std::optional<std::string> reason) {
  return SimulatorSetError(
      Case::deviceTypeOrRuntimeUnavailable,
      withUnderlyingReason("Could not obtain DeviceType or SimRuntime for Configuration " + configuration, reason));
}

SimulatorSetError SimulatorSetError::shutdownAfterCreateFailed(std::optional<std::string> reason) {
  return SimulatorSetError(Case::shutdownAfterCreateFailed,
                           withUnderlyingReason("Could not get newly-created simulator into a shutdown state", reason));
}

SimulatorSetError SimulatorSetError::simulatorNotInflated(std::string udid) {
  return SimulatorSetError(Case::simulatorNotInflated, "Expected simulator with UDID " + udid + " to be inflated");
}

SimulatorSetError SimulatorSetError::simulatorHasNoSet(std::string udid) {
  return SimulatorSetError(Case::simulatorHasNoSet,
                           "Simulator with UDID " + udid + " does not belong to a simulator set");
}

SimulatorSetError SimulatorSetError::deviceCreationFailed() {
  return SimulatorSetError(Case::deviceCreationFailed, "Failed to create device with no error");
}

SimulatorSetError SimulatorSetError::deviceCloneFailed() {
  return SimulatorSetError(Case::deviceCloneFailed, "Failed to clone device with no error");
}

SimulatorSetError SimulatorSetError::removalTimedOut() {
  return SimulatorSetError(Case::removalTimedOut, "Timed out waiting for Simulator to be removed from set");
}

}  // namespace vn
