// A simulator's applications: the installed ones and their records, the running ones and their
// processes (through launchctl), terminating and uninstalling.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Applications/InstalledApplication.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Management/ApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationInstallError.h"
#include "vnp/cf/Value.h"

namespace vn {

class Simulator;

// Which install attempt a step belongs to.
enum class SimulatorApplicationInstallAttempt { first, retry };

class SimulatorApplicationCommands final : public ApplicationCommands {
 public:
  explicit SimulatorApplicationCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // Checks that the simulator can take the bundle, installs a private copy of what was checked
  // (retried once for the platform's Info.plist failure) and gives the simulator's record of it.
  // A bundle that changes between the checks and the copy is not installed (applicationChanged).
  Task<InstalledApplication> install(std::string atPath) override;
  // Fails with SimulatorApplicationLaunchError before the device is asked, else with the device's
  // error. The device answers on the main queue, which must be served meanwhile.
  Task<std::shared_ptr<LaunchedApplication>> launch(ApplicationLaunchConfiguration configuration) override;

  // Refuses a system application; terminates the application first (its failure ignored).
  Task<void> uninstall(std::string bundleID) override;
  // The device's error when the application does not run.
  Task<void> kill(std::string bundleID) override;
  // Entries the record cannot be built from are left out.
  Task<std::vector<InstalledApplication>> installed() override;
  Task<InstalledApplication> installed(std::string bundleID) override;
  // Bundle identifier to process identifier, from the "UIKitApplication:" services.
  Task<std::map<std::string, std::int32_t>> running() override;
  // The one service "UIKitApplication:<id>" or "UIKitApplication:<id>[..."; none or several fail.
  Task<std::int32_t> processID(std::string forBundleID) override;

  // Blocking: the device is asked synchronously.
  InstalledApplication fetchInstalledApplication(const std::string& bundleID) const;

  // The install's steps. Booted and available, else targetNotBooted or targetUnavailable.
  void confirmApplicationInstallTargetIsReady() const;
  // The bundle's description when the simulator can run it; blocking.
  BundleDescriptor confirmCompatibilityOfApplication(const std::string& atPath) const;
  // No stopped or debugged copy of the application runs.
  Task<void> confirmApplicationInstallPreconditions(std::string bundleID);
  // At most two attempts: the second only for a failure whose full text names the platform's
  // Info.plist failure. Install checks and cancellation pass unchanged, other failures become
  // `installFailure(failure)` (the failure kept as its cause), and after a retry a failed
  // resolution passes unchanged.
  template <typename T>
  static Task<T> installAndResolveApplication(
      std::function<Task<void>(SimulatorApplicationInstallAttempt)> install,
      std::function<Task<T>()> resolveInstalledApplication,
      std::function<SimulatorApplicationInstallError(std::exception_ptr)> installFailure);
  // Throws the error a failed attempt ends with, or answers true when it is to be retried.
  static bool sortInstallFailure(
      const std::exception_ptr& failure, bool retryAllowed,
      const std::function<SimulatorApplicationInstallError(std::exception_ptr)>& installFailure);
  // Fails with SimulatorApplicationLookupError or the bundle description's error.
  static InstalledApplication installedApplication(const vnp::cf::Dict& fromInfo);
  // The bundle identifier of an application's service name, or nothing for another service.
  static std::optional<std::string> bundleIdentifierOfService(const std::string& serviceName);
  static std::string processPattern(const std::string& bundleID);
  // The device's launch options: the launcher's, then "stdout" and "stderr" when given.
  static vnp::cf::Dict simDeviceLaunchOptions(const ApplicationLaunchConfiguration& configuration,
                                              const std::optional<std::string>& stdOutPath,
                                              const std::optional<std::string>& stdErrPath);
  // An absolute path as one relative to the base that first climbs one step per component of the
  // base ("/" counting as one), so it reaches the root; other paths are unchanged.
  static std::optional<std::string> translateAbsolutePath(const std::optional<std::string>& path,
                                                          const std::string& toPathRelativeTo);
  // A readable form of a property-list value for messages.
  static std::string printedForm(const vnp::cf::Value& value);

 private:
  std::shared_ptr<Simulator> simulator_;
};

template <typename T>
Task<T> SimulatorApplicationCommands::installAndResolveApplication(
    std::function<Task<void>(SimulatorApplicationInstallAttempt)> install,
    std::function<Task<T>()> resolveInstalledApplication,
    std::function<SimulatorApplicationInstallError(std::exception_ptr)> installFailure) {
  std::exception_ptr failure;
  try {
    co_await install(SimulatorApplicationInstallAttempt::first);
    co_await checkCancellation();
    T resolved = co_await resolveInstalledApplication();
    co_await checkCancellation();
    co_return resolved;
  } catch (...) {
    failure = std::current_exception();
  }
  if (isCancellation(failure)) std::rethrow_exception(failure);
  co_await checkCancellation();
  sortInstallFailure(failure, true, installFailure);
  failure = nullptr;
  try {
    co_await install(SimulatorApplicationInstallAttempt::retry);
    co_await checkCancellation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && isCancellation(failure)) std::rethrow_exception(failure);
  if (failure) {
    co_await checkCancellation();
    sortInstallFailure(failure, false, installFailure);
  }
  T resolved = co_await resolveInstalledApplication();
  co_await checkCancellation();
  co_return resolved;
}

}  // namespace vn
