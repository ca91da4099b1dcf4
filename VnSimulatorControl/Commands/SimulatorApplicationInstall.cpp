// Installing an application on a simulator: the checks before, the private copy the device is
// given, the install call with its one retry, and the record the simulator gives afterwards.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Commands/HostFileSystem.h"
#include "VnControlCore/Configuration/TargetConfiguration.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Processes/ArchitectureProcessAdapter.h"
#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/ErrorDescription.h"
#include "vnp/fnd/Path.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

namespace {

namespace fs = std::filesystem;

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

// The device is given a copy of the bundle alone, links kept as links, and finds its Info.plist
// and executable there as the platform's bundle resolves them beneath the bundle's folder: a file
// behind a link that leads out would be a host file that can change after every check. So the
// bundle is taken only when both are found (or absent) beneath its folder, named as the bundle
// names them. The bundle is read at `path`; the errors name `shown`.
void confirmWithinTheBundle(const std::string& path, const std::string& shown) {
  using I = SimulatorApplicationInstallError;
  using Status = vnp::fnd::Bundle::File::Status;
  const auto bundle = vnp::fnd::Bundle::bundleWithPath(path);
  if (!bundle) return;
  const auto& info = bundle->infoPlistFile();
  if (info.status == Status::leadsOut) throw I(I::InfoPlistOutsideBundle{shown, info.place});
  if (info.status == Status::ambiguous) throw I(I::InfoPlistAmbiguous{shown, info.place, info.otherPlace});
  const std::string& name = bundle->executableName();
  switch (bundle->executableFile().status) {
    case Status::leadsOut:
      throw I(I::ExecutableOutsideBundle{shown, name});
    case Status::unfitName:
      throw I(I::ExecutableNameUnfit{shown, name});
    case Status::notRegular:
      throw I(I::ExecutableNotRegular{shown, name});
    case Status::found:
    case Status::absent:
    case Status::ambiguous:
      break;
  }
}

// What the checks look at: the identifier, the name the errors give, the executable and its
// architectures. A copy that agrees on these passes every check the bundle passed.
bool agreesForTheChecks(const BundleDescriptor& checked, const BundleDescriptor& copy) {
  const auto& binary = checked.binary();
  const auto& copied = copy.binary();
  if (checked.identifier() != copy.identifier() || checked.name() != copy.name()) return false;
  if (!binary || !copied) return !binary && !copied;
  return binary->name() == copied->name() && binary->architectures() == copied->architectures() &&
         binary->uuid() == copied->uuid();
}

// The device walks the path it is given when it gets to it, and by then a parent swapped for a
// link can lead it to another bundle. It is given a copy in the private folder instead, made from
// the bundle's folder opened once, and the copy is described again: what it installs is what was
// checked, or nothing.
BundleDescriptor privateCopy(const std::string& path, const BundleDescriptor& checked, const fs::path& scratch) {
  const auto fail = [](const std::string& item) {
    throw fs::filesystem_error("cannot copy the bundle", item, std::error_code(errno, std::generic_category()));
  };
  const vnp::posix::Descriptor bundle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!bundle) fail(path);
  // The device resolves a relative path (a relative TMPDIR) against its own directory.
  const std::string folder = canonicalHostPath(scratch.string());
  const vnp::posix::Descriptor copies(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!copies || ::fchmod(copies.get(), 0700) != 0) fail(folder);
  const std::string name = vnp::fnd::lastPathComponent(path);
  const std::string copy = vnp::fnd::appendingPathComponent(folder, name);
  HostFileSystem::copyItem({bundle.get(), ".", path, path.size()}, {copies.get(), name, copy, copy.size()});
  // What the device is given is what must not lead out: a link may have changed since the checks.
  confirmWithinTheBundle(copy, path);
  try {
    BundleDescriptor described(copy, false);
    if (agreesForTheChecks(checked, described)) return described;
  } catch (const std::exception&) {
    throw SimulatorApplicationInstallError(
        SimulatorApplicationInstallError::ApplicationChanged{path, std::current_exception()});
  }
  throw SimulatorApplicationInstallError(SimulatorApplicationInstallError::ApplicationChanged{path});
}

Task<InstalledApplication> installCopyIn(std::shared_ptr<Simulator> simulator, std::string path,
                                         BundleDescriptor checked, fs::path folder) {
  const vnp::cf::Dict options{{"CFBundleIdentifier", checked.identifier()}};
  const std::string optionsText = "[\"CFBundleIdentifier\": \"" + checked.identifier() + "\"]";
  auto installFailure = [description = checked.description(), optionsText](std::exception_ptr failure) {
    return SimulatorApplicationInstallError(
        SimulatorApplicationInstallError::InstallFailed{description, optionsText, std::move(failure)});
  };
  const BundleDescriptor bundle = co_await perform(deviceCallQueue(), [path, checked, folder, installFailure] {
    try {
      return privateCopy(path, checked, folder);
    } catch (const fs::filesystem_error&) {
      throw installFailure(std::current_exception());
    }
  });
  co_return co_await SimulatorApplicationCommands::installAndResolveApplication<InstalledApplication>(
      [simulator, bundle, options](SimulatorApplicationInstallAttempt attempt) {
        return installStep(simulator, bundle, options, attempt);
      },
      [simulator, identifier = bundle.identifier()] {
        return SimulatorApplicationCommands(simulator).installed(identifier);
      },
      installFailure);
}

// The copy keeps the bundle's modes, which may shut its owner out of a folder (a read-only
// bundle); removed as a copy of our own, it goes whatever they are, before its scratch folder.
Task<void> removePrivateCopy(std::shared_ptr<Simulator> simulator, fs::path scratch, std::string name) {
  co_await perform(deviceCallQueue(), [simulator, scratch, name] {
    const std::string folder = canonicalHostPath(scratch.string());
    const vnp::posix::Descriptor copies(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!copies || ::fstatat(copies.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    const std::string copy = vnp::fnd::appendingPathComponent(folder, name);
    try {
      HostFileSystem::removeCopy({copies.get(), name, copy, copy.size()});
    } catch (const fs::filesystem_error& error) {
      simulator->logger()->error()->log("Could not remove the install's copy " + copy + ": " + error.what());
    }
  });
}

Task<InstalledApplication> installCopy(std::shared_ptr<Simulator> simulator, std::string path, BundleDescriptor checked,
                                       fs::path folder) {
  const std::string name = vnp::fnd::lastPathComponent(path);
  co_return co_await withCleanUp(
      installCopyIn(simulator, path, std::move(checked), folder),
      [simulator, folder, name](std::exception_ptr) { return removePrivateCopy(simulator, folder, name); });
}

Task<InstalledApplication> installOn(std::shared_ptr<Simulator> simulator, std::string givenPath) {
  const SimulatorApplicationCommands commands(simulator);
  commands.confirmApplicationInstallTargetIsReady();
  // The bundle is read at its real path, so its copy for the device keeps its real name ("X.app/"
  // is "X.app"). The errors of the checks name that path.
  const auto read = co_await perform(deviceCallQueue(), [commands, givenPath] {
    std::string path = canonicalPlatformPath(givenPath);
    BundleDescriptor bundle = commands.confirmCompatibilityOfApplication(path);
    return std::pair{std::move(path), std::move(bundle)};
  });
  co_return co_await simulator->temporaryDirectory().withTemporaryDirectory<InstalledApplication>(
      [simulator, read](fs::path folder) {
        return installCopy(simulator, read.first, read.second, std::move(folder));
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
  // Before the bundle is described: an executable named outside it may not be there to describe.
  confirmWithinTheBundle(atPath, atPath);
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
