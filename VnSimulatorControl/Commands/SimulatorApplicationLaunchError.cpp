/*
 * Turns each launch failure into one sentence, chosen by the variant's active case, and adds the
 * cause stored in the case, if it has one. The visit needs a handler for each alternative, so a
 * new case without one does not compile.
 */
#include "VnSimulatorControl/Commands/SimulatorApplicationLaunchError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorApplicationLaunchErrorCases::describe(const Case& errorCase) {
  // A visit needs one return type from all its handlers. The concatenations already give
  // std::string; the last handler returns a bare literal and therefore declares its type.
  const std::string sentence = std::visit(
      Overloaded{
          [](const SimulatorApplicationLaunchError::LaunchingUninstalledApplication& c) {
            return "App " + c.bundleID + " can't be launched as it isn't installed";
          },
          [](const SimulatorApplicationLaunchError::ApplicationAlreadyRunning& c) {
            return "App '" + c.bundleID +
                   "' can't be launched as it is already running (PID=" + std::to_string(c.processIdentifier) + ")";
          },
          [](const SimulatorApplicationLaunchError::NoDataDirectory& c) {
            return "Cannot launch " + c.bundleID + " as the Simulator has no data directory";
          },
          [](const SimulatorApplicationLaunchError::ForegroundIfRunningIncompatibleWithWaitForDebugger&)
              -> std::string {
            // The missing quote is the message as callers have always seen it.
            return "'Foreground if running' and 'wait for debugger cannot be applied simultaneously";
          },
      },
      errorCase);
  // Of the four cases only LaunchingUninstalledApplication has an exception to add here.
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
