#include "VnSimulatorControl/Management/SimulatorSetError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorSetError::Case& errorCase) {
  using E = SimulatorSetError;
  return std::visit(
      Overloaded{
          [](const E::DeviceTypeOrRuntimeUnavailable& c) {
            return "Could not obtain DeviceType or SimRuntime for Configuration " + c.configuration;
          },
          [](const E::ShutdownAfterCreateFailed&) {
            return std::string("Could not get newly-created simulator into a shutdown state");
          },
          [](const E::SimulatorNotInflated& c) { return "Expected simulator with UDID " + c.udid + " to be inflated"; },
          [](const E::SimulatorHasNoSet& c) {
            return "Simulator with UDID " + c.udid + " does not belong to a simulator set";
          },
          [](const E::DeviceCreationFailed&) { return std::string("Failed to create device with no error"); },
          [](const E::DeviceCloneFailed&) { return std::string("Failed to clone device with no error"); },
          [](const E::RemovalTimedOut&) {
            return std::string("Timed out waiting for Simulator to be removed from set");
          },
      },
      errorCase);
}

}  // namespace

SimulatorSetError::SimulatorSetError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

SimulatorSetError SimulatorSetError::deviceTypeOrRuntimeUnavailable(std::string configuration,
                                                                    std::exception_ptr underlying) {
  return SimulatorSetError(DeviceTypeOrRuntimeUnavailable{std::move(configuration)}, std::move(underlying));
}

SimulatorSetError SimulatorSetError::shutdownAfterCreateFailed(std::exception_ptr underlying) {
  return SimulatorSetError(ShutdownAfterCreateFailed{}, std::move(underlying));
}

SimulatorSetError SimulatorSetError::simulatorNotInflated(std::string udid) {
  return SimulatorSetError(SimulatorNotInflated{std::move(udid)});
}

SimulatorSetError SimulatorSetError::simulatorHasNoSet(std::string udid) {
  return SimulatorSetError(SimulatorHasNoSet{std::move(udid)});
}

SimulatorSetError SimulatorSetError::deviceCreationFailed() { return SimulatorSetError(DeviceCreationFailed{}); }

SimulatorSetError SimulatorSetError::deviceCloneFailed() { return SimulatorSetError(DeviceCloneFailed{}); }

SimulatorSetError SimulatorSetError::removalTimedOut() { return SimulatorSetError(RemovalTimedOut{}); }

}  // namespace vn
