#include "VnSimulatorControl/Commands/SimulatorApplicationLaunchError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using L = SimulatorApplicationLaunchError;

std::string describe(const L::Case& errorCase) {
  return std::visit(Overloaded{
                        [](const L::LaunchingUninstalledApplication& c) {
                          return "App " + c.bundleID + " can't be launched as it isn't installed";
                        },
                        [](const L::ApplicationAlreadyRunning& c) {
                          return "App '" + c.bundleID + "' can't be launched as it is already running (PID=" +
                                 std::to_string(c.processIdentifier) + ")";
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
}

}  // namespace

L::SimulatorApplicationLaunchError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

L L::launchingUninstalledApplication(std::string bundleID, std::exception_ptr underlying) {
  return L(LaunchingUninstalledApplication{std::move(bundleID)}, std::move(underlying));
}
L L::applicationAlreadyRunning(std::string bundleID, std::int32_t processIdentifier) {
  return L(ApplicationAlreadyRunning{std::move(bundleID), processIdentifier});
}
L L::noDataDirectory(std::string bundleID) { return L(NoDataDirectory{std::move(bundleID)}); }
L L::foregroundIfRunningIncompatibleWithWaitForDebugger() {
  return L(ForegroundIfRunningIncompatibleWithWaitForDebugger{});
}

}  // namespace vn
