/*
 * Boots a simulator, waits for its states, opens URLs in it and brings the Simulator application
 * to the front. The command methods are thin: they hand the shared simulator to free coroutines,
 * which hold it for as long as they run and do not need the command object. Booting and
 * resolveUsable() meet in verifySimulatorIsBooted(), which first waits for the Booted state and
 * then polls the boot status until it is terminal. Calls into the platform that may throw its
 * exceptions go through a guard.
 */
#include "VnSimulatorControl/Commands/SimulatorLifecycleCommands.h"

#include <chrono>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Applications/SimulatorApp.h"
#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Management/TargetResolveState.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorControl/Commands/SimulatorBootStatus.h"
#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"
#include "VnSimulatorControl/Commands/SimulatorStateError.h"
#include "VnSimulatorControl/Frameworks/CoreSimulatorCompletion.h"
#include "VnSimulatorControl/Simulator/CoreSimulatorNotifier.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/appkit/Workspace.h"
#include "vnp/cs/SimDeviceBootInfo.h"

namespace vn {

namespace {

// With these two values a status first read at 0 s is silent when read again at about 0.5 s and
// 1.0 s, and is logged as stalled from about 1.5 s on, at each further poll until it changes.
constexpr double kBootStatusPollInterval = 0.5;
constexpr double kStalledBootStatusSeconds = 1.5;
constexpr int kOpenURLAttempts = 3;

vnp::cf::Dict bootOptions(const SimulatorBootConfiguration& configuration) {
  vnp::cf::Dict environment;
  for (const auto& [key, value] : configuration.environment) environment[key] = value;
  // The persist option is the inverse of tieToProcessLifecycle: with that option set it is false,
  // without it true.
  return {
      {vnp::cs::kBootOptionPersist, !configuration.options.contains(SimulatorBootOptions::tieToProcessLifecycle)},
      {vnp::cs::kBootOptionEnvironment, std::move(environment)},
  };
}

Task<void> bootSimulator(std::shared_ptr<Simulator> simulator, SimulatorBootConfiguration configuration) {
  // The booted case has to come before the next check, which would otherwise reject it as not shut
  // down.
  if (simulator->state() == TargetState::booted) co_return;
  if (simulator->state() != TargetState::shutdown) {
    throw SimulatorStateError(SimulatorStateError::NotShutdown{"boot", simulator->stateString()});
  }
  std::shared_ptr<vnp::cs::SimDevice> device = simulator->device();
  vnp::cf::Dict options = bootOptions(configuration);
  co_await awaitCoreSimulatorCompletion(
      [device, options](CoreSimulatorCompletionHandler completion) {
        VnObjCExceptionGuard::guarded(
            [&] { device->bootAsyncWithOptions(options, vnp::dispatch::Queue::main(), std::move(completion)); });
      },
      PollDeadline{ControlCoreGlobalConfiguration::slowTimeout, "Simulator " + simulator->udid() + " to boot"});
  // No deadline is handed on, so this wait has a slow time-out of its own, counted from the end of
  // the boot call and not from its start.
  if (configuration.options.contains(SimulatorBootOptions::verifyUsable)) {
    co_await verifySimulatorIsBooted(simulator, std::nullopt);
  }
}

Task<void> openURL(std::shared_ptr<Simulator> simulator, std::string url) {
  vnp::fnd::ErrorRef error;
  for (int attempt = 0; attempt < kOpenURLAttempts; ++attempt) {
    // Each attempt starts with no error, so the one reported at the end belongs to the last
    // attempt. The attempts follow each other without a pause, and an exception from the call is
    // not caught here: it ends the loop at once.
    error.reset();
    const bool opened = VnObjCExceptionGuard::guarded([&] { return simulator->device()->openURL(url, &error); });
    if (opened) co_return;
  }
  throw SimulatorLifecycleError(SimulatorLifecycleError::OpenURLFailed{
      url, simulator->description(), error ? std::make_exception_ptr(*error) : nullptr});
}

Task<void> focusSimulatorApp(std::shared_ptr<Simulator> simulator, vnp::appkit::Workspace& workspace) {
  if (auto deviceSet = simulator->customDeviceSetPath()) {
    throw SimulatorLifecycleError(SimulatorLifecycleError::FocusUnsupportedForCustomDeviceSet{*deviceSet});
  }
  std::vector<std::shared_ptr<vnp::appkit::RunningApplication>> simulatorApps;
  for (const auto& application : workspace.runningApplications()) {
    const auto identifier = application->bundleIdentifier();
    // Running copies are matched by bundle identifier alone, wherever they were started from; the
    // selected path matters only when none runs.
    if (identifier == "com.apple.iphonesimulator" || identifier == "com.apple.dt.Devices") {
      simulatorApps.push_back(application);
    }
  }
  if (simulatorApps.empty()) {
    const std::string path = SimulatorApp::selected().path();
    // Opening with activates set already brings the application forward, so this branch ends
    // without the activation below. The workspace is captured by reference and must outlive the
    // wait.
    co_await awaitCoreSimulatorCompletion([&workspace, path](CoreSimulatorCompletionHandler completion) {
      workspace.openApplicationAtURL(path, vnp::appkit::OpenConfiguration{.activates = true},
                                     [completion](auto, vnp::fnd::ErrorRef error) { completion(error); });
    });
    co_return;
  }
  if (simulatorApps.size() > 1) {
    std::vector<std::string> descriptions;
    for (const auto& application : simulatorApps) descriptions.push_back(application->description());
    throw SimulatorLifecycleError(
        SimulatorLifecycleError::FocusAmbiguous{CollectionInformation::oneLineDescription(descriptions)});
  }
  // Exactly one application is left here: the empty list and the ambiguous one have been dealt
  // with above.
  if (!simulatorApps.front()->activateWithOptions(0)) {
    throw SimulatorLifecycleError(SimulatorLifecycleError::FocusFailed{simulatorApps.front()->description()});
  }
}

}  // namespace

Task<void> SimulatorLifecycleCommands::focus() const { return focus(vnp::appkit::Workspace::shared()); }

Task<void> SimulatorLifecycleCommands::focus(vnp::appkit::Workspace& workspace) const {
  return focusSimulatorApp(simulator_, workspace);
}

Task<void> SimulatorLifecycleCommands::boot(SimulatorBootConfiguration configuration) const {
  return bootSimulator(simulator_, std::move(configuration));
}

Task<void> SimulatorLifecycleCommands::resolveState(TargetState state) {
  return TargetResolveState(simulator_, state, std::nullopt);
}

Task<void> SimulatorLifecycleCommands::resolveLeavesState(TargetState state) {
  return CoreSimulatorNotifier::resolveLeavesState(state, simulator_->device());
}

Task<void> SimulatorLifecycleCommands::resolveUsable(std::optional<PollDeadline> deadline) const {
  return verifySimulatorIsBooted(simulator_, std::move(deadline));
}

Task<void> SimulatorLifecycleCommands::open(std::string url) const { return openURL(simulator_, std::move(url)); }

Task<void> verifySimulatorIsBooted(std::shared_ptr<Simulator> simulator, std::optional<PollDeadline> deadline) {
  const std::shared_ptr<const Clock> clock = continuousClock();
  const PollDeadline limit = deadline.value_or(PollDeadline{ControlCoreGlobalConfiguration::slowTimeout,
                                                            "Simulator " + simulator->udid() + " to finish booting"});
  // The deadline starts before the wait for Booted, so time spent there is taken from the polling
  // below. With a limit of 60 s and 20 s until Booted, about 40 s remain for the boot status.
  const std::function<void()> checkDeadline = limit.start();
  co_await TargetResolveState(simulator, TargetState::booted, limit);

  Clock::Instant lastChange = clock->now();
  std::shared_ptr<vnp::cs::SimDeviceBootInfo> lastStatus;
  for (;;) {
    co_await checkCancellation();
    std::shared_ptr<vnp::cs::SimDeviceBootInfo> status = simulator->device()->bootStatus();
    // A null status is neither logged nor compared; the loop goes on polling until one appears or
    // the deadline passes.
    if (status) {
      if (lastStatus && status->isEqual(lastStatus)) {
        const double stalled = seconds(clock->now() - lastChange);
        if (stalled >= kStalledBootStatusSeconds) {
          simulator->logger()->log("Boot Status has not changed from '" + progressDescription(*status) + "' for " +
                                   doubleDescription(stalled) + " seconds");
        }
      } else {
        simulator->logger()->debug()->log("Boot Status Changed: " + progressDescription(*status));
        // Only a changed status restarts the stall count. An equal one leaves lastChange alone, so
        // the logged time grows from poll to poll.
        lastChange = clock->now();
        lastStatus = status;
      }
      // Checked before the deadline, so a terminal status counts even if it is first seen after
      // the time has run out.
      if (status->isTerminalStatus()) co_return;
    }
    checkDeadline();
    co_await sleepFor(kBootStatusPollInterval);
  }
}

std::shared_ptr<LifecycleCommands> Simulator::lifecycle() {
  // Each call makes a new command object; it shares ownership of the simulator and holds no other
  // state.
  return std::make_shared<SimulatorLifecycleCommands>(shared_from_this());
}

}  // namespace vn
