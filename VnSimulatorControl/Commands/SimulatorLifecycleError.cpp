/*
 * Turns a lifecycle failure into its message: the sentence for its case, then whatever the
 * underlying error adds.
 */
#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorLifecycleErrorCases::describe(const Case& errorCase) {
  // The visit needs a handler for each alternative, so a case added to the variant does not
  // compile until it has a sentence here.
  const std::string sentence = std::visit(
      Overloaded{
          [](const SimulatorLifecycleError::FocusUnsupportedForCustomDeviceSet& c) {
            return "Focusing on the Simulator App for a simulator in a custom device set (" + c.deviceSetPath +
                   ") is not supported";
          },
          [](const SimulatorLifecycleError::FocusAmbiguous& c) {
            return "More than one SimulatorApp " + c.runningApplications + " running, focus is ambiguous";
          },
          [](const SimulatorLifecycleError::FocusFailed& c) { return "Failed to focus " + c.applicationDescription; },
          [](const SimulatorLifecycleError::OpenURLFailed& c) {
            return "Failed to open URL " + c.url + " on simulator " + c.simulatorDescription;
          },
      },
      errorCase);
  // Of these cases only OpenURLFailed has a field for an underlying error, and it may be null.
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
