#include "VnSimulatorControl/Commands/SimulatorApplicationInstallError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

namespace {

using I = SimulatorApplicationInstallError;

std::string describe(const I::Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const I::InstallFailed& c) {
            return "Failed to install Application " + c.bundleDescription + " with options " + c.options;
          },
          [](const I::ProcessSuspended& c) {
            return "Cannot install '" + c.bundleID + "' because its existing process (PID " +
                   std::to_string(c.processIdentifier) + ") is suspended." +
                   (c.debuggerAttached
                        ? " A debugger is attached; detach the debugger or terminate the app, then retry."
                        : " Resume or terminate the app, then retry.");
          },
          [](const I::ProcessDebuggerAttached& c) {
            return "Cannot install '" + c.bundleID + "' because a debugger is attached to its existing process (PID " +
                   std::to_string(c.processIdentifier) + "). Detach the debugger or terminate the app, then retry.";
          },
          [](const I::TargetNotBooted& c) {
            return "Cannot install an application because the Simulator is not booted (state: " + c.state +
                   "). Boot it, then retry.";
          },
          [](const I::TargetUnavailable& c) {
            return "Cannot install an application because CoreSimulator reports the target as unavailable: " + c.reason;
          },
          [](const I::InstallingSystemApplication& c) {
            return "Cannot install app as it is a system app " + c.applicationDescription;
          },
          [](const I::ApplicationMissingExecutable& c) {
            return "Cannot install the app at " + c.path + " as it has no executable";
          },
          [](const I::UnsupportedArchitectures& c) {
            return "Simulator does not support any of the architectures (" +
                   CollectionInformation::oneLineDescription(c.binaryArchitectures) + ") of the executable at " +
                   c.binaryPath + ". Simulator Archs (" +
                   CollectionInformation::oneLineDescription(c.simulatorArchitectures) + ")";
          },
      },
      errorCase);
}

}  // namespace

I::SimulatorApplicationInstallError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

bool I::isInstallCheck() const {
  return std::holds_alternative<ProcessSuspended>(case_) || std::holds_alternative<ProcessDebuggerAttached>(case_) ||
         std::holds_alternative<TargetNotBooted>(case_) || std::holds_alternative<TargetUnavailable>(case_);
}

I I::installFailed(std::string bundleDescription, std::string options) {
  return I(InstallFailed{std::move(bundleDescription), std::move(options)});
}
I I::processSuspended(std::string bundleID, std::int32_t processIdentifier, bool debuggerAttached) {
  return I(ProcessSuspended{std::move(bundleID), processIdentifier, debuggerAttached});
}
I I::processDebuggerAttached(std::string bundleID, std::int32_t processIdentifier) {
  return I(ProcessDebuggerAttached{std::move(bundleID), processIdentifier});
}
I I::targetNotBooted(std::string state) { return I(TargetNotBooted{std::move(state)}); }
I I::targetUnavailable(std::string reason) { return I(TargetUnavailable{std::move(reason)}); }
I I::installingSystemApplication(std::string applicationDescription) {
  return I(InstallingSystemApplication{std::move(applicationDescription)});
}
I I::applicationMissingExecutable(std::string path) { return I(ApplicationMissingExecutable{std::move(path)}); }
I I::unsupportedArchitectures(std::vector<std::string> binaryArchitectures, std::string binaryPath,
                              std::vector<std::string> simulatorArchitectures) {
  return I(UnsupportedArchitectures{std::move(binaryArchitectures), std::move(binaryPath),
                                    std::move(simulatorArchitectures)});
}

}  // namespace vn
