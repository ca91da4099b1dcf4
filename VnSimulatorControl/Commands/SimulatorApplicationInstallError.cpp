/*
 * Puts each install failure into the sentence a user reads, and marks the failures an install
 * attempt must hand on unchanged. The text comes from visiting the variant with one lambda for
 * each case, so a case added to the header without a lambda here stops the build. The mark looks
 * at the type of the case alone, and sortInstallFailure acts on it: a marked error is thrown on as
 * it is, another is wrapped in InstallFailed.
 */
#include "VnSimulatorControl/Commands/SimulatorApplicationInstallError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

namespace {

using I = SimulatorApplicationInstallError;

}  // namespace

std::string SimulatorApplicationInstallErrorCases::describe(const Case& errorCase) {
  // std::visit needs one return type from all the lambdas, so a new one must give a std::string,
  // not a bare literal.
  return std::visit(
      Overloaded{
          [](const I::InstallFailed& c) {
            return withUnderlyingError(
                "Failed to install Application " + c.bundleDescription + " with options " + c.options, c.underlying);
          },
          [](const I::ProcessSuspended& c) {
            // A process both stopped and debugged is reported here, as preconditionsOn tests for
            // the stop first. So the advice depends on the flag: PID 412 with debuggerAttached
            // true is told to detach the debugger, not to resume.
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
          [](const I::ExecutableOutsideBundle& c) {
            return "Cannot install the app at " + c.path + " as a link on the way to its executable " + c.executable +
                   " leads out of the bundle.";
          },
          [](const I::ExecutableNameUnfit& c) {
            return "Cannot install the app at " + c.path + " as its executable name " + c.executable +
                   " is a path, where CFBundleExecutable names a file in the bundle.";
          },
          [](const I::ExecutableNotRegular& c) {
            return "Cannot install the app at " + c.path + " as its executable " + c.executable +
                   " is not a regular file.";
          },
          [](const I::InfoPlistOutsideBundle& c) {
            return "Cannot install the app at " + c.path + " as a link on the way to its property list " + c.infoPlist +
                   " leads out of the bundle.";
          },
          [](const I::InfoPlistAmbiguous& c) {
            return "Cannot install the app at " + c.path + " as it holds two property lists, " + c.first + " and " +
                   c.second + ", and only one may say what the app is.";
          },
          [](const I::UnsupportedArchitectures& c) {
            // Both lists were gathered in sets, so they come sorted and without repeats, and they
            // share no name: one in common, say arm64 in both, would have let the bundle through.
            return "Simulator does not support any of the architectures (" +
                   CollectionInformation::oneLineDescription(c.binaryArchitectures) + ") of the executable at " +
                   c.binaryPath + ". Simulator Archs (" +
                   CollectionInformation::oneLineDescription(c.simulatorArchitectures) + ")";
          },
          [](const I::ApplicationChanged& c) {
            // The underlying failure is null when the copy could be described but differed from
            // the checked bundle, for instance in its identifier or architectures.
            return withUnderlyingError("Cannot install the app at " + c.path + " as it changed while it was read",
                                       c.underlying);
          },
      },
      errorCase);
}

// preconditionsOn runs within each attempt and throws these four. A new check added there must be
// listed here too, or its error reaches the user wrapped as a failed install.
bool I::isInstallCheck() const {
  return is<ProcessSuspended>() || is<ProcessDebuggerAttached>() || is<TargetNotBooted>() || is<TargetUnavailable>();
}

}  // namespace vn
