#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using E = SimulatorLifecycleError;

}  // namespace

std::string SimulatorLifecycleErrorCases::describe(const Case& errorCase) {
  const std::string sentence =
      std::visit(Overloaded{
                     [](const E::FocusUnsupportedForCustomDeviceSet& c) {
                       return "Focusing on the Simulator App for a simulator in a custom device set (" +
                              c.deviceSetPath + ") is not supported";
                     },
                     [](const E::FocusAmbiguous& c) {
                       return "More than one SimulatorApp " + c.runningApplications + " running, focus is ambiguous";
                     },
                     [](const E::FocusFailed& c) { return "Failed to focus " + c.applicationDescription; },
                     [](const E::OpenURLFailed& c) {
                       return "Failed to open URL " + c.url + " on simulator " + c.simulatorDescription;
                     },
                 },
                 errorCase);
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
