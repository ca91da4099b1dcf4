/*
 * Changes what applications may reach on a simulator, through two separate paths. Service access
 * starts from a copy of the requested services; each mechanism takes out the ones it handles, in a
 * fixed order, and whatever is left at the end is reported as unhandled. Scheme approval instead
 * reads, edits and rewrites one property list. Both paths serve grant and revoke alike, told apart
 * by a single approve flag. Arguments are checked before the device, the guest or the disk is
 * touched, but steps that have already run are not rolled back when a later one fails.
 */
#include "VnSimulatorServices/Commands/SimulatorPrivacyCommands.h"

#include <algorithm>
#include <map>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnSimulatorControl/Commands/SimulatorDefaults.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorPrivacyError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/FileManager.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"

namespace vn {

namespace {

using Services = std::set<TargetSettingsService>;
using BundleIDs = std::set<std::string>;

// The list is small; anything larger is not one the system wrote.
constexpr std::size_t kSchemeApprovalListLimit = 16 * 1024 * 1024;

// Used both by takeMapped, to claim services, and by privacyInvocations, to name them. Sharing one
// table guarantees that a service claimed for the guest also gets a name in its arguments.
const std::map<TargetSettingsService, std::string>& privacyServiceMapping() {
  static const std::map<TargetSettingsService, std::string> mapping{
      {TargetSettingsService::contacts, "contacts"},
      {TargetSettingsService::photos, "photos"},
      {TargetSettingsService::camera, "camera"},
      {TargetSettingsService::microphone, "microphone"},
  };
  return mapping;
}

// Consulted just when the device answers the privacy call. Otherwise location stays in the
// remaining set and is picked up by the SimulatorDefaults step of changeAccess.
const std::map<TargetSettingsService, std::string>& coreSimulatorSettingMapping() {
  static const std::map<TargetSettingsService, std::string> mapping{
      {TargetSettingsService::location, "__CoreLocationAlways"},
  };
  return mapping;
}

// The services of `services` that the mapping names, taken out of `remaining`.
Services takeMapped(Services& remaining, const std::map<TargetSettingsService, std::string>& mapping) {
  // Matches are collected first and erased in a second loop, since erasing the current element
  // inside a range-for over the set would invalidate its iterator.
  Services handled;
  for (auto service : remaining) {
    if (mapping.contains(service)) handled.insert(service);
  }
  for (auto service : handled) remaining.erase(service);
  return handled;
}

// The device's privacy call for every bundle identifier and name, in that nesting; the first
// refusal fails with the device's error.
Task<void> devicePrivacyCalls(std::shared_ptr<Simulator> simulator, BundleIDs bundleIDs, std::set<std::string> names,
                              bool approve) {
  // The lambda holds its own copies of the identifiers and names, because it runs on the queue and
  // must not depend on this function's parameters, which are gone once the task is returned.
  return perform(deviceCallQueue(), [device = simulator->device(), bundleIDs, names, approve] {
    for (const auto& bundleID : bundleIDs) {
      for (const auto& name : names) {
        // A fresh error for each call, so a refusal cannot be reported with the error of an
        // earlier one.
        vnp::fnd::ErrorRef error;
        const bool done = VnObjCExceptionGuard::guarded([&] {
          return approve ? device->setPrivacyAccessForService(name, bundleID, true, &error)
                         : device->resetPrivacyAccessForService(name, bundleID, &error);
        });
        if (done) continue;
        // The device's own error takes precedence; the general one with code 0 covers a refusal
        // that left no error behind, so a false result never passes as success.
        if (error) throw *error;
        throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 0,
                              {{vnp::fnd::kLocalizedDescriptionKey, "The device's privacy call failed"}});
      }
    }
  });
}

// Asks the device object at run time whether it has the call, on the same queue as the calls
// themselves. The answer decides which mechanism handles location in changeAccess.
Task<bool> answersPrivacyCall(std::shared_ptr<Simulator> simulator) {
  return perform(deviceCallQueue(), [device = simulator->device()] {
    return VnObjCExceptionGuard::guarded(
        [&] { return device->respondsToSelector(SimulatorPrivacyCommands::kPrivacyAccessSelector); });
  });
}

// A coroutine that suspends between steps, so it takes its arguments by value: references to a
// caller's temporaries could dangle after the first suspension.
Task<void> changeAccess(std::shared_ptr<Simulator> simulator, GuestCommandRunner runner, BundleIDs bundleIDs,
                        Services services, bool approve) {
  // Services are checked before bundle identifiers, so a request with both sets empty reports the
  // missing services.
  if (services.empty()) {
    if (approve) throw SimulatorPrivacyError(SimulatorPrivacyError::NoServicesToGrant{bundleIDs});
    throw SimulatorPrivacyError(SimulatorPrivacyError::NoServicesToRevoke{bundleIDs});
  }
  if (bundleIDs.empty()) {
    if (approve) throw SimulatorPrivacyError(SimulatorPrivacyError::NoBundleIDsToGrant{services});
    throw SimulatorPrivacyError(SimulatorPrivacyError::NoBundleIDsToRevoke{services});
  }
  // Tracks what still has to be handled. Each step below removes its services from this set, which
  // keeps a service from being applied twice and leaves the unhandled ones for the final check.
  Services remaining = services;

  // This step has to come before the location step further down: when the device handles location,
  // it is removed here and the later erase finds nothing to do.
  const bool deviceCall = co_await answersPrivacyCall(simulator);
  if (deviceCall) {
    const Services handled = takeMapped(remaining, coreSimulatorSettingMapping());
    if (!handled.empty()) {
      std::set<std::string> names;
      for (auto service : handled) names.insert(coreSimulatorSettingMapping().at(service));
      co_await devicePrivacyCalls(simulator, bundleIDs, names, approve);
    }
  }

  const Services guestServices = takeMapped(remaining, privacyServiceMapping());
  // With no guest services the list of invocations is empty and the loop does not run. Each run is
  // awaited before the next starts, so a failure stops the remaining applications too.
  for (const auto& invocation : SimulatorPrivacyCommands::privacyInvocations(bundleIDs, guestServices, approve)) {
    co_await runSimulatorFrameworkBridge(simulator, "privacy", invocation.action, invocation.arguments);
  }

  // erase returns the number of elements removed, so one expression both tests for the service and
  // marks it as handled. Location gets here only if the device lacks the privacy call.
  if (remaining.erase(TargetSettingsService::location) > 0) {
    SimulatorDefaults defaults(simulator);
    std::vector<std::string> list(bundleIDs.begin(), bundleIDs.end());
    if (approve) {
      co_await defaults.approveLocationServices(std::move(list));
    } else {
      co_await defaults.revokeLocationServices(std::move(list));
    }
  }

  if (remaining.erase(TargetSettingsService::notification) > 0) {
    // Each command carries a single bundle identifier, so three applications need three commands,
    // awaited one after another.
    for (const auto& bundleID : bundleIDs) {
      auto action =
          approve ? BridgeCommand::Notifications::approve(bundleID) : BridgeCommand::Notifications::revoke(bundleID);
      co_await runner(BridgeCommand::notifications(std::move(action)));
    }
  }

  if (remaining.erase(TargetSettingsService::health) > 0) {
    for (const auto& bundleID : bundleIDs) {
      auto action =
          approve ? BridgeCommand::Health::approve(bundleID, {}) : BridgeCommand::Health::revoke(bundleID, {});
      co_await runner(BridgeCommand::health(std::move(action)));
    }
  }

  // Example: a request for photos and url runs the photos step, then throws with just url in the
  // set. The error therefore does not mean that nothing was changed.
  if (remaining.empty()) co_return;
  if (approve) throw SimulatorPrivacyError(SimulatorPrivacyError::UnhandledGrantServices{remaining});
  throw SimulatorPrivacyError(SimulatorPrivacyError::UnhandledRevokeServices{remaining});
}

// The approval list's dictionary, or nothing when there is no file. A file that does not hold a
// dictionary, in either form, is unreadable.
std::optional<vnp::cf::Dict> readSchemeApprovals(const std::string& path) {
  // Keeps a missing file apart from a bad one: the first is a normal state that callers handle,
  // the second throws.
  if (!vnp::fnd::attributesOfItem(path)) return std::nullopt;
  const auto contents = vnp::fnd::contentsOfFile(path, kSchemeApprovalListLimit);
  std::optional<vnp::cf::Value> list;
  if (contents) list = vnp::fnd::PropertyListSerialization::propertyListWithData(*contents);
  // Covers three failures with one error: contents that could not be read, contents that are not a
  // property list, and a list whose top level is not a dictionary.
  if (!list || !list->get<vnp::cf::Dict>())
    throw SimulatorPrivacyError(SimulatorPrivacyError::SchemeApprovalPlistUnreadable{path});
  return std::move(*list->get<vnp::cf::Dict>());
}

// Writes XML whatever form the list was read in, so an edit can change the file's format while
// keeping its other entries.
void writeSchemeApprovals(const vnp::cf::Dict& list, const std::string& path) {
  if (!vnp::fnd::writePropertyListToFile(vnp::cf::Value(list), path, vnp::fnd::PropertyListFormat::xml)) {
    throw SimulatorPrivacyError(SimulatorPrivacyError::SchemeApprovalPlistWriteFailed{});
  }
}

Task<void> changeSchemeApproval(std::shared_ptr<Simulator> simulator, BundleIDs bundleIDs, std::string scheme,
                                bool approve) {
  // Goes into the error text, as in "Empty scheme provided to url approve".
  const std::string operation = approve ? "url approve" : "url revoke";
  if (scheme.empty()) throw SimulatorPrivacyError(SimulatorPrivacyError::EmptyScheme{operation});
  if (bundleIDs.empty()) throw SimulatorPrivacyError(SimulatorPrivacyError::EmptyBundleIDs{operation});
  const auto data = simulator->dataDirectory();
  if (!data) throw SimulatorPrivacyError(SimulatorPrivacyError::NoDataDirectoryForPlists{});
  const std::string directory =
      vnp::fnd::appendingPathComponent(*data, SimulatorPrivacyCommands::kSchemeApprovalDirectory);
  const std::string path = vnp::fnd::appendingPathComponent(directory, SimulatorPrivacyCommands::kSchemeApprovalFile);
  // The scheme is appended to the prefix as given, so "myapp" becomes
  // "com.apple.CoreSimulator.CoreSimulatorBridge-->myapp". Grant and revoke must build the same
  // key, or a revoke would miss the entry.
  const std::string key = SimulatorPrivacyCommands::kSchemeApprovalKeyPrefix + scheme;

  // Reading, editing and writing stay together in one job on the queue. Strings are captured by
  // copy, so the job owns what it uses.
  co_await perform(deviceCallQueue(), [=] {
    auto list = readSchemeApprovals(path);
    if (!approve) {
      // Without a list there is no approval to remove, so a revoke succeeds and creates no file.
      if (!list) return;
      list->erase(key);
      writeSchemeApprovals(*list, path);
      return;
    }
    if (!list) list.emplace();
    for (const auto& bundleID : bundleIDs) (*list)[key] = bundleID;
    vnp::fnd::ErrorRef error;
    // Runs after the list has been read, so an unreadable list fails before any directory is made,
    // and before the write, which needs the directory to exist.
    if (!vnp::fnd::createDirectory(directory, true, &error)) {
      // Substitutes a POSIX error with code 0 when none was returned, so the stored cause is never
      // a null exception pointer.
      throw SimulatorPrivacyError(SimulatorPrivacyError::SchemeApprovalDirectoryCreationFailed{
          error ? std::make_exception_ptr(*error)
                : std::make_exception_ptr(vnp::fnd::Error(vnp::fnd::kPOSIXErrorDomain, 0))});
    }
    writeSchemeApprovals(*list, path);
  });
}

}  // namespace

SimulatorPrivacyCommands::SimulatorPrivacyCommands(std::shared_ptr<Simulator> simulator, GuestCommandRunner runner)
    : simulator_(std::move(simulator)), runner_(std::move(runner)) {
  // Uses the member, not the parameter, which has already been moved from at this point.
  if (!runner_) runner_ = simulatorGuestCommands(simulator_);
}

Task<void> SimulatorPrivacyCommands::grantAccess(std::set<std::string> bundleIDs,
                                                 std::set<TargetSettingsService> services) {
  return changeAccess(simulator_, runner_, std::move(bundleIDs), std::move(services), true);
}

Task<void> SimulatorPrivacyCommands::revokeAccess(std::set<std::string> bundleIDs,
                                                  std::set<TargetSettingsService> services) {
  return changeAccess(simulator_, runner_, std::move(bundleIDs), std::move(services), false);
}

Task<void> SimulatorPrivacyCommands::grantAccessToDeeplink(std::set<std::string> bundleIDs, std::string scheme) {
  return changeSchemeApproval(simulator_, std::move(bundleIDs), std::move(scheme), true);
}

Task<void> SimulatorPrivacyCommands::revokeAccessToDeeplink(std::set<std::string> bundleIDs, std::string scheme) {
  return changeSchemeApproval(simulator_, std::move(bundleIDs), std::move(scheme), false);
}

std::vector<SimulatorPrivacyCommands::PrivacyInvocation> SimulatorPrivacyCommands::privacyInvocations(
    const std::set<std::string>& bundleIDs, const std::set<TargetSettingsService>& services, bool approve) {
  std::vector<std::string> names;
  for (auto service : services) {
    if (auto found = privacyServiceMapping().find(service); found != privacyServiceMapping().end()) {
      names.push_back(found->second);
    }
  }
  // The set iterates in enumerator order, so the names are sorted as text to keep the arguments
  // independent of how the enumeration is arranged.
  std::sort(names.begin(), names.end());
  std::vector<PrivacyInvocation> invocations;
  // Without this return, each application would get a run holding its identifier and no service.
  if (names.empty()) return invocations;
  for (const auto& bundleID : bundleIDs) {
    // The identifier leads and the names follow: contacts and camera for "com.example.app" give
    // the arguments "com.example.app", "camera", "contacts".
    std::vector<std::string> arguments{bundleID};
    arguments.insert(arguments.end(), names.begin(), names.end());
    invocations.push_back({approve ? "approve" : "revoke", std::move(arguments)});
  }
  return invocations;
}

// Passes no runner, so the constructor falls back to the simulator's own guest commands.
SimulatorPrivacyCommands privacy(std::shared_ptr<Simulator> simulator) {
  return SimulatorPrivacyCommands(std::move(simulator));
}

}  // namespace vn
