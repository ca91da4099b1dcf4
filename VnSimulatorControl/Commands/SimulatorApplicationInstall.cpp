// Installing an application on a simulator: the checks before, the install call with its one
// retry, and the record the simulator gives afterwards.
#include <set>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Configuration/TargetConfiguration.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Processes/ArchitectureProcessAdapter.h"
#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/fnd/ErrorDescription.h"

namespace vn {

namespace {

// The platform's words for a bundle it could not yet read; an install failing with them is tried
// once more.
constexpr std::string_view kReinstallBugText = "Failed to load Info.plist from bundle at path";

// The failure in the platform's full text form: domain, code, user information and the errors
// under it, so the retry sees text that a short description leaves out.
std::string fullText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vnp::fnd::Error& error) {
    return vnp::fnd::fullDescription(error);
  } catch (...) {
    return errorText(failure);
  }
}

[[noreturn]] void throwDeviceError(const vnp::fnd::ErrorRef& error, const char* selector) {
  if (error) throw *error;
  throw vnp::fnd::Error("com.apple.CoreSimulator.SimError", 0,
                        {{vnp::fnd::kLocalizedDescriptionKey, std::string(selector) + " failed"}});
}

Task<void> preconditionsOn(std::shared_ptr<Simulator> simulator, std::string bundleID) {
  const SimulatorApplicationCommands commands(simulator);
  commands.confirmApplicationInstallTargetIsReady();
  std::optional<std::int32_t> pid;
  try {
    pid = co_await SimulatorApplicationCommands(simulator).processID(bundleID);
  } catch (...) {
    // Only a cancellation counts: no service, several or a failing launchctl all mean "not running".
    if (isCancellation(std::current_exception())) throw;
  }
  if (!pid) co_return;
  ProcessFetcher fetcher;
  bool stopped = false;
  bool debugged = false;
  try {
    stopped = fetcher.isProcessStopped(*pid);
  } catch (const std::exception&) {
  }
  try {
    debugged = fetcher.isDebuggerAttached(*pid);
  } catch (const std::exception&) {
  }
  if (stopped)
    throw SimulatorApplicationInstallError(
        SimulatorApplicationInstallError::ProcessSuspended{bundleID, *pid, debugged});
  if (debugged)
    throw SimulatorApplicationInstallError(SimulatorApplicationInstallError::ProcessDebuggerAttached{bundleID, *pid});
}

Task<void> installStep(std::shared_ptr<Simulator> simulator, BundleDescriptor bundle, vnp::cf::Dict options,
                       SimulatorApplicationInstallAttempt attempt) {
  if (attempt == SimulatorApplicationInstallAttempt::retry) {
    simulator->logger()->log("Retrying install due to reinstall bug");
  }
  co_await preconditionsOn(simulator, bundle.identifier());
  co_await checkCancellation();
  co_await perform(deviceCallQueue(), [device = simulator->device(), path = bundle.path(), options] {
    vnp::fnd::ErrorRef error;
    const bool installed =
        VnObjCExceptionGuard::guarded([&] { return device->installApplication(path, options, &error); });
    if (!installed) throwDeviceError(error, "installApplication:withOptions:error:");
  });
}

Task<InstalledApplication> installOn(std::shared_ptr<Simulator> simulator, std::string givenPath) {
  const SimulatorApplicationCommands commands(simulator);
  commands.confirmApplicationInstallTargetIsReady();
  // The device resolves a path against its own directory and copies the bundle under the path's
  // last component: it gets the bundle read here, by its real name ("X.app/" is "X.app").
  BundleDescriptor bundle = co_await perform(deviceCallQueue(), [commands, givenPath] {
    return commands.confirmCompatibilityOfApplication(canonicalHostPath(givenPath));
  });
  const vnp::cf::Dict options{{"CFBundleIdentifier", bundle.identifier()}};
  const std::string optionsText = "[\"CFBundleIdentifier\": \"" + bundle.identifier() + "\"]";
  co_return co_await SimulatorApplicationCommands::installAndResolveApplication<InstalledApplication>(
      [simulator, bundle, options](SimulatorApplicationInstallAttempt attempt) {
        return installStep(simulator, bundle, options, attempt);
      },
      [simulator, identifier = bundle.identifier()] {
        return SimulatorApplicationCommands(simulator).installed(identifier);
      },
      [description = bundle.description(), optionsText](std::exception_ptr failure) {
        return SimulatorApplicationInstallError(
            SimulatorApplicationInstallError::InstallFailed{description, optionsText, std::move(failure)});
      });
}

}  // namespace

void SimulatorApplicationCommands::confirmApplicationInstallTargetIsReady() const {
  auto& device = *simulator_->device();
  const TargetState state = targetStateFromRawValue(device.state()).value_or(TargetState::unknown);
  if (state != TargetState::booted) {
    throw SimulatorApplicationInstallError(
        SimulatorApplicationInstallError::TargetNotBooted{std::string(rawValue(stateString(state)))});
  }
  vnp::fnd::ErrorRef error;
  if (!VnObjCExceptionGuard::guarded([&] { return device.isAvailableWithError(&error); })) {
    throw SimulatorApplicationInstallError(SimulatorApplicationInstallError::TargetUnavailable{
        error ? error->localizedDescription() : std::string("no reason given")});
  }
}

BundleDescriptor SimulatorApplicationCommands::confirmCompatibilityOfApplication(const std::string& atPath) const {
  std::optional<BundleDescriptor> described;
  try {
    described.emplace(atPath, false);
  } catch (const std::exception&) {
    throw SimulatorApplicationLookupError(
        SimulatorApplicationLookupError::ApplicationInfoUnavailable{atPath, std::current_exception()});
  }
  const BundleDescriptor& bundle = *described;
  std::optional<InstalledApplication> installed;
  try {
    installed.emplace(fetchInstalledApplication(bundle.identifier()));
  } catch (const std::exception&) {
    // Not installed, or not describable: either way nothing stands in the way.
  }
  if (installed && installed->installType() == ApplicationInstallType::system) {
    throw SimulatorApplicationInstallError(
        SimulatorApplicationInstallError::InstallingSystemApplication{installed->description()});
  }
  if (!bundle.binary())
    throw SimulatorApplicationInstallError(SimulatorApplicationInstallError::ApplicationMissingExecutable{atPath});
  std::set<std::string> binaryArchitectures;
  for (const auto& architecture : bundle.binary()->architectures()) binaryArchitectures.insert(architecture.rawValue);
  const auto host = ArchitectureProcessAdapter::hostMachineSupportedArchitectures();
  std::set<std::string> simulatorArchitectures;
  for (const auto& architecture :
       TargetConfiguration::baseArchsToCompatibleArch(std::vector<Architecture>(host.begin(), host.end()))) {
    simulatorArchitectures.insert(architecture.rawValue);
  }
  for (const auto& name : binaryArchitectures) {
    if (simulatorArchitectures.contains(name)) return bundle;
  }
  throw SimulatorApplicationInstallError(SimulatorApplicationInstallError::UnsupportedArchitectures{
      {binaryArchitectures.begin(), binaryArchitectures.end()},
      bundle.binary()->path(),
      {simulatorArchitectures.begin(), simulatorArchitectures.end()}});
}

Task<void> SimulatorApplicationCommands::confirmApplicationInstallPreconditions(std::string bundleID) {
  return preconditionsOn(simulator_, std::move(bundleID));
}

bool SimulatorApplicationCommands::sortInstallFailure(
    const std::exception_ptr& failure, bool retryAllowed,
    const std::function<SimulatorApplicationInstallError(std::exception_ptr)>& installFailure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SimulatorApplicationInstallError& error) {
    if (error.isInstallCheck()) throw;
    throw installFailure(failure);
  } catch (...) {
    if (isCancellation(failure)) throw;
  }
  if (retryAllowed && fullText(failure).find(kReinstallBugText) != std::string::npos) return true;
  throw installFailure(failure);
}

Task<InstalledApplication> SimulatorApplicationCommands::install(std::string atPath) {
  return installOn(simulator_, std::move(atPath));
}

}  // namespace vn
