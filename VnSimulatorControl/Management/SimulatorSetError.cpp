/*
 * Turns each failure of managing a device set into one sentence and joins to it the underlying
 * error that the case may carry. The sentence is chosen by the type held in the variant, so the
 * fields of a case are read only where they exist.
 */
#include "VnSimulatorControl/Management/SimulatorSetError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorSetErrorCases::describe(const Case& errorCase) {
  using E = SimulatorSetError;
  // Every alternative needs a lambda here, or the visit does not compile. All lambdas must return
  // the same type, which is why bare literals are wrapped in std::string.
  const std::string sentence = std::visit(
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
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
