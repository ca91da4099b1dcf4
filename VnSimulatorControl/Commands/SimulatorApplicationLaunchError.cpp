#include "VnSimulatorControl/Commands/SimulatorApplicationLaunchError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using L = SimulatorApplicationLaunchError;

}  // namespace

std::string SimulatorApplicationLaunchErrorCases::describe(const Case& errorCase) {
  const std::string sentence = std::visit(
      Overloaded{
          [](const L::LaunchingUninstalledApplication& c) {
            return "App " + c.bundleID + " can't be launched as it isn't installed";
          },
          [](const L::ApplicationAlreadyRunning& c) {
            return "App '" + c.bundleID +
                   "' can't be launched as it is already running (PID=" + std::to_string(c.processIdentifier) + ")";
          },
          [](const L::NoDataDirectory& c) {
            return "Cannot launch " + c.bundleID + " as the Simulator has no data directory";
          },
          [](const L::ForegroundIfRunningIncompatibleWithWaitForDebugger&) -> std::string {
            // The missing quote is the message as callers have always seen it.
            return "'Foreground if running' and 'wait for debugger cannot be applied simultaneously";
          },
      },
      errorCase);
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
