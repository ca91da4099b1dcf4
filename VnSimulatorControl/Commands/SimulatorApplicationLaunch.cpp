// Launching an installed application: the launch-mode rules, the output routing and the device's
// launch call of SimulatorApplicationCommands.

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Commands/ContainedFile.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Subprocess/FileBackedOutput.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLaunchError.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchedApplication.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"
#include "vnp/fnd/Path.h"

namespace vn {

namespace {

using Outputs = std::vector<std::shared_ptr<FileBackedOutput>>;

// An output without a consumer gets the null device, so the caller has a backing object to finish
// and to ask for a path in either case.
std::shared_ptr<FileBackedOutput> backedOutput(const ApplicationOutput& output) {
  if (const auto* consumer = std::get_if<ApplicationOutput::Consumer>(&output.value())) {
    return FileBackedOutput::fifo(consumer->consumer);
  }
  return FileBackedOutput::nullDevice();
}

// Taken by value, so the coroutine keeps the outputs alive across each wait. An empty list, from a
// launch that failed before making one, finishes at once.
Task<void> finishAll(Outputs outputs) {
  for (const auto& output : outputs) co_await output->finish();
}

Task<void> confirmApplicationLaunchState(std::shared_ptr<Simulator> simulator, std::string bundleID,
                                         ApplicationLaunchMode launchMode, bool waitForDebugger) {
  // Tested before the lookup, so this pair of settings is refused whether or not the application
  // is running.
  if (waitForDebugger && launchMode == ApplicationLaunchMode::foregroundIfRunning) {
    throw SimulatorApplicationLaunchError(
        SimulatorApplicationLaunchError::ForegroundIfRunningIncompatibleWithWaitForDebugger{});
  }
  SimulatorApplicationCommands commands(simulator);
  std::optional<std::int32_t> running;
  try {
    running = co_await commands.processID(bundleID);
  } catch (...) {
    // A lookup that cannot say counts as not running.
    if (isCancellation(std::current_exception())) throw;
  }
  // With nothing running the launch modes do not differ: each goes on to a plain launch.
  if (!running) co_return;
  switch (launchMode) {
    case ApplicationLaunchMode::failIfRunning:
      throw SimulatorApplicationLaunchError(
          SimulatorApplicationLaunchError::ApplicationAlreadyRunning{bundleID, *running});
    case ApplicationLaunchMode::relaunchIfRunning:
      // Awaited here, so the launch call is not made until the kill has returned; a kill that
      // fails ends the launch with its own error.
      co_await commands.kill(bundleID);
      break;
    case ApplicationLaunchMode::foregroundIfRunning:
      break;
  }
}

// Environment values are left out: launch environments carry tokens, and log files keep them.
std::string launchLine(const ApplicationLaunchConfiguration& configuration) {
  // Only the values are hidden: TOKEN=abc is logged as TOKEN with <redacted>, while the arguments
  // are written as given.
  std::map<std::string, std::string> names;
  for (const auto& [name, value] : configuration.environment) names[name] = "<redacted>";
  return "Launching Application " + configuration.bundleID + " with " +
         CollectionInformation::oneLineDescription(configuration.arguments) + " " +
         CollectionInformation::oneLineDescription(names);
}

// Turns the output paths into ones the device can open, starts the launch, then waits for the
// device's answer through an event that the completion block fills in. Gives the new process's
// pid, or throws the device's error.
Task<std::int32_t> launchOnDevice(std::shared_ptr<Simulator> simulator, ApplicationLaunchConfiguration configuration,
                                  std::optional<std::string> stdOutPath, std::optional<std::string> stdErrPath) {
  const std::optional<std::string> dataPath = simulator->device()->dataPath();
  if (!dataPath)
    throw SimulatorApplicationLaunchError(SimulatorApplicationLaunchError::NoDataDirectory{configuration.bundleID});
  // The device climbs from its data directory through the real directories, so the climb is
  // counted from the resolved path.
  const std::string base = canonicalHostPath(*dataPath);
  // A relative output path (a relative TMPDIR) would be opened in the device's own directory.
  auto devicePath = [&base](const std::optional<std::string>& path) -> std::optional<std::string> {
    // No path stays no path, so the launch options get no key for that stream.
    if (!path) return path;
    return SimulatorApplicationCommands::translateAbsolutePath(canonicalPlatformPath(*path), base);
  };
  const vnp::cf::Dict options = SimulatorApplicationCommands::simDeviceLaunchOptions(
      configuration, devicePath(stdOutPath), devicePath(stdErrPath));
  const Logger logger = simulator->logger();
  logger->log(launchLine(configuration));

  // Shared with the completion block, which holds its own reference: the event is still there
  // whenever the answer comes.
  auto launched = std::make_shared<AsyncEvent<std::int32_t>>();
  VnObjCExceptionGuard::guarded([&] {
    // The answer is delivered on the main queue, so that queue must be free to run while the
    // launch is awaited. The guard covers just the call that starts the launch, not the later
    // answer.
    simulator->device()->launchApplicationAsyncWithID(configuration.bundleID, options, vnp::dispatch::Queue::main(),
                                                      [launched](vnp::fnd::ErrorRef error, pid_t pid) {
                                                        if (error) {
                                                          launched->fail(std::make_exception_ptr(*error));
                                                        } else {
                                                          launched->happen(pid);
                                                        }
                                                      });
  });
  try {
    // The device's answer is awaited whole: an application it started must not go unreported.
    const std::int32_t pid = co_await ignoringCancellation(launched->waitIgnoringCancellation());
    logger->log("Launched Application " + configuration.bundleID + " with pid " + std::to_string(pid));
    co_return pid;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // A cancellation is not logged as a failed launch, but it is thrown on like the rest, so the
    // caller's clean-up still sees it.
    if (!isCancellation(failure)) {
      logger->log("Failed to launch Application " + configuration.bundleID + " " + errorText(failure));
    }
    throw;
  }
}

// Standard output first: the outputs are finished in the order they were made.
Task<std::int32_t> routeOutputsAndLaunch(std::shared_ptr<Simulator> simulator,
                                         ApplicationLaunchConfiguration configuration,
                                         std::shared_ptr<Outputs> outputs) {
  // Stored in the shared list as soon as it is made, not returned at the end: if making the
  // standard error output throws, the list already holds the first one and the clean-up finishes
  // it.
  outputs->push_back(backedOutput(configuration.stdOut));
  outputs->push_back(backedOutput(configuration.stdErr));
  co_return co_await launchOnDevice(std::move(simulator), std::move(configuration), outputs->at(0)->path(),
                                    outputs->at(1)->path());
}

// Checks that the application is installed, settles what to do with a running copy, then launches.
// The order matters: relaunchIfRunning kills the old process, and that must not happen for an
// application that the lookup has already refused.
Task<std::shared_ptr<LaunchedApplication>> launchApplication(std::shared_ptr<Simulator> simulator,
                                                             ApplicationLaunchConfiguration configuration) {
  std::exception_ptr lookupFailure;
  try {
    // The record found is dropped; what counts is whether the lookup throws. Any failure but a
    // cancellation is reported as an uninstalled application, with the cause kept inside.
    co_await perform(deviceCallQueue(), [simulator, bundleID = configuration.bundleID] {
      SimulatorApplicationCommands(simulator).fetchInstalledApplication(bundleID);
    });
  } catch (...) {
    if (isCancellation(std::current_exception())) throw;
    lookupFailure = std::current_exception();
  }
  if (lookupFailure) {
    throw SimulatorApplicationLaunchError(
        SimulatorApplicationLaunchError::LaunchingUninstalledApplication{configuration.bundleID, lookupFailure});
  }
  co_await confirmApplicationLaunchState(simulator, configuration.bundleID, configuration.launchMode,
                                         configuration.waitForDebugger);

  // Held by the launch and its clean-up alike, so the clean-up sees the outputs made up to the
  // point of failure.
  auto outputs = std::make_shared<Outputs>();
  const std::int32_t pid = co_await withCleanUp<std::int32_t>(routeOutputsAndLaunch(simulator, configuration, outputs),
                                                              [outputs](std::exception_ptr failure) -> Task<void> {
                                                                // A failed launch leaves no FIFO behind; a running
                                                                // application's watch finishes them.
                                                                if (failure) co_await finishAll(*outputs);
                                                              });
  // Reached only after a successful launch, with the outputs still unfinished. The configuration
  // can be moved now, since the steps above worked on copies.
  co_return SimulatorLaunchedApplication::make(*simulator, std::move(configuration), *outputs, pid);
}

}  // namespace

vnp::cf::Dict SimulatorApplicationCommands::simDeviceLaunchOptions(const ApplicationLaunchConfiguration& configuration,
                                                                   const std::optional<std::string>& stdOutPath,
                                                                   const std::optional<std::string>& stdErrPath) {
  vnp::cf::Dict options = SimulatorSubprocessLauncher::launchOptions(configuration.arguments, configuration.environment,
                                                                     configuration.waitForDebugger);
  // Each key is set only when there is a path for it; these paths must already be in the form the
  // device opens, as nothing is translated here.
  if (stdOutPath) options["stdout"] = *stdOutPath;
  if (stdErrPath) options["stderr"] = *stdErrPath;
  return options;
}

// Rewrites an absolute path as a climb from the base up to the root and down again. If the base
// splits into three components, the climb is ../../.. and /tmp/out becomes ../../../tmp/out. A
// step too many does no harm, since the parent of the root is the root.
std::optional<std::string> SimulatorApplicationCommands::translateAbsolutePath(const std::optional<std::string>& path,
                                                                               const std::string& toPathRelativeTo) {
  // A missing or relative path comes back unchanged, so a caller with a relative one must resolve
  // it first, as launchOnDevice does.
  if (!path || !path->starts_with('/')) return path;
  std::string climb;
  for (std::size_t step = 0; step < pathComponents(toPathRelativeTo).size(); ++step) {
    climb = vnp::fnd::appendingPathComponent(climb, "..");
  }
  return vnp::fnd::appendingPathComponent(climb, *path);
}

Task<std::shared_ptr<LaunchedApplication>> SimulatorApplicationCommands::launch(
    ApplicationLaunchConfiguration configuration) {
  // The task gets its own reference to the simulator and does not use this object, so it can
  // outlive a temporary SimulatorApplicationCommands.
  return launchApplication(simulator_, std::move(configuration));
}

}  // namespace vn
