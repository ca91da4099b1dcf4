#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using E = SimulatorLifecycleError;

std::string describe(const E::Case& errorCase) {
  return std::visit(Overloaded{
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
}

}  // namespace

SimulatorLifecycleError::SimulatorLifecycleError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

SimulatorLifecycleError SimulatorLifecycleError::openURLFailed(std::string url, std::string simulatorDescription,
                                                               std::exception_ptr underlying) {
  return SimulatorLifecycleError(OpenURLFailed{std::move(url), std::move(simulatorDescription)}, std::move(underlying));
}

E E::focusUnsupportedForCustomDeviceSet(std::string deviceSetPath) {
  return E(FocusUnsupportedForCustomDeviceSet{std::move(deviceSetPath)});
}
E E::focusAmbiguous(std::string runningApplications) { return E(FocusAmbiguous{std::move(runningApplications)}); }
E E::focusFailed(std::string applicationDescription) { return E(FocusFailed{std::move(applicationDescription)}); }

}  // namespace vn
