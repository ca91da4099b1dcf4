// Grants and revokes applications' access to a simulator's protected services, and approves URL
// schemes for them. No single mechanism covers every service: location goes to the device's
// privacy call (else the location daemon's list), contacts, photos, camera and microphone to the
// guest's privacy service, notifications and health to guest commands; the scheme approvals are
// one property list in the data directory.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Configuration/TargetSettingsService.h"
#include "VnSimulatorServices/Commands/GuestCommandRunner.h"

namespace vn {

class Simulator;

class SimulatorPrivacyCommands {
 public:
  static constexpr const char* kPrivacyAccessSelector = "setPrivacyAccessForService:bundleID:granted:error:";
  static constexpr const char* kSchemeApprovalDirectory = "Library/Preferences";
  static constexpr const char* kSchemeApprovalFile = "com.apple.launchservices.schemeapproval.plist";
  static constexpr const char* kSchemeApprovalKeyPrefix = "com.apple.CoreSimulator.CoreSimulatorBridge-->";

  // One run of the guest's privacy service.
  struct PrivacyInvocation {
    std::string action;
    std::vector<std::string> arguments;
    bool operator==(const PrivacyInvocation&) const = default;
  };

  // Guest commands take the simulator's own road unless a runner is given.
  explicit SimulatorPrivacyCommands(std::shared_ptr<Simulator> simulator, GuestCommandRunner runner = {});

  const std::shared_ptr<Simulator>& simulator() const { return simulator_; }

  // Every step that applies runs in turn; the first failure ends the call and earlier steps stay
  // done. Services no step handles (url) fail after the rest has run.
  Task<void> grantAccess(std::set<std::string> bundleIDs, std::set<TargetSettingsService> services);
  Task<void> revokeAccess(std::set<std::string> bundleIDs, std::set<TargetSettingsService> services);

  // Approves the scheme for the applications (the entry ends holding the last of them), or
  // removes its approval whoever holds it. An unreadable list is never overwritten.
  Task<void> grantAccessToDeeplink(std::set<std::string> bundleIDs, std::string scheme);
  Task<void> revokeAccessToDeeplink(std::set<std::string> bundleIDs, std::string scheme);

  // One run per bundle identifier, in ascending order, each with the guest's service names of the
  // services in ascending order; none when no service has a guest name.
  static std::vector<PrivacyInvocation> privacyInvocations(const std::set<std::string>& bundleIDs,
                                                           const std::set<TargetSettingsService>& services,
                                                           bool approve);

 private:
  std::shared_ptr<Simulator> simulator_;
  GuestCommandRunner runner_;
};

// The privacy commands of the simulator; a new value on each call.
SimulatorPrivacyCommands privacy(std::shared_ptr<Simulator> simulator);

}  // namespace vn
