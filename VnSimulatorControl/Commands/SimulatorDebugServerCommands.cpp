/*
 * Launches an application stopped for a debugger, then starts a debugserver on the host that
 * attaches to its process and listens on a loopback port. The result pairs the running debugserver
 * with the LLDB command that connects to it. The order matters, as the attach needs the process
 * identifier that the launch yields. If the debugserver cannot be started, the application is
 * terminated again.
 */
#include "VnSimulatorControl/Commands/SimulatorDebugServerCommands.h"

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServer.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServerError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/fnd/Path.h"

namespace vn {

namespace {

// Output and errors both go to the simulator's logger, and the input is closed. The same port goes
// into the server's arguments and into the connect command, so the two always match.
Task<std::shared_ptr<DebugServer>> startDebugServer(std::string path, std::uint16_t port,
                                                    std::int32_t processIdentifier, Logger logger) {
  RunningSubprocess process =
      co_await launch(SimulatorDebugServerCommands::debugServerSubprocess(path, port, processIdentifier),
                      std::make_shared<HostSubprocessLauncher>(), Subprocess::Output<>::logger(logger),
                      Subprocess::Output<>::logger(logger), Subprocess::Input::closed(), nullptr);
  co_return std::make_shared<SimulatorDebugServer>(
      std::move(process), std::vector<std::string>{SimulatorDebugServerCommands::bootstrapCommand(port)});
}

Task<std::shared_ptr<DebugServer>> launchDebugServer(std::shared_ptr<Simulator> simulator, std::string path,
                                                     std::shared_ptr<ApplicationLaunching> launcher,
                                                     BundleDescriptor bundle, std::uint16_t port) {
  // Tested before the launch, so a refused call leaves no application behind. As a listening port,
  // 0 means that the system picks one, and the connect command could not name it.
  if (port == 0) throw SimulatorDebugServerError(SimulatorDebugServerError::UnconnectablePort{port});
  ApplicationLaunchConfiguration configuration;
  configuration.bundleID = bundle.identifier();
  configuration.bundleName = bundle.name();
  configuration.waitForDebugger = true;
  // Attaching needs a process that this call started and that waits; one already running would
  // have gone past its start.
  configuration.launchMode = ApplicationLaunchMode::failIfRunning;
  // Without a launcher of its own the command uses the simulator's, looked up at each launch.
  if (!launcher) launcher = simulator->application();
  const std::shared_ptr<LaunchedApplication> application = co_await launcher->launch(std::move(configuration));
  // From here on the application is running, so a failed start has to undo the launch; the handler
  // is told of the failure, or gets null on success.
  co_return co_await withCleanUp<std::shared_ptr<DebugServer>>(
      startDebugServer(std::move(path), port, application->processIdentifier(), simulator->logger()),
      [application](std::exception_ptr failure) -> Task<void> {
        // On success the application must stay, as the debugserver is attached to it.
        if (!failure) co_return;
        try {
          // Left stopped, the application would refuse the next launch that fails if it runs.
          co_await application->terminate();
        } catch (...) {
          // The start's error is the one the caller needs.
        }
      });
}

}  // namespace

// Takes the debugserver from the LLDB framework inside the selected Xcode; the null launcher
// stands for the simulator's own.
SimulatorDebugServerCommands::SimulatorDebugServerCommands(std::shared_ptr<Simulator> simulator)
    : SimulatorDebugServerCommands(
          std::move(simulator),
          vnp::fnd::appendingPathComponent(XcodeConfiguration::contentsDirectory(),
                                           "SharedFrameworks/LLDB.framework/Resources/debugserver"),
          nullptr) {}

SimulatorDebugServerCommands::SimulatorDebugServerCommands(std::shared_ptr<Simulator> simulator,
                                                           std::string debugServerPath,
                                                           std::shared_ptr<ApplicationLaunching> applicationLauncher)
    : simulator_(std::move(simulator)),
      debugServerPath_(std::move(debugServerPath)),
      applicationLauncher_(std::move(applicationLauncher)) {}

// The coroutine takes its arguments by value, so the task does not depend on this object staying
// alive.
Task<std::shared_ptr<DebugServer>> SimulatorDebugServerCommands::launch(BundleDescriptor forHostApplication,
                                                                        std::uint16_t port) {
  return launchDebugServer(simulator_, debugServerPath_, applicationLauncher_, std::move(forHostApplication), port);
}

// For port 1234 and process 567 the arguments are "<loopback host>:1234", "--attach" and "567".
Subprocess SimulatorDebugServerCommands::debugServerSubprocess(const std::string& path, std::uint16_t port,
                                                               std::int32_t processIdentifier) {
  return Subprocess{
      path,
      {std::string(kLoopbackHost) + ":" + std::to_string(port), "--attach", std::to_string(processIdentifier)},
      Subprocess::Environment::zebDefault(),
      Subprocess::LaunchMode::defaultMode};
}

// Uses the same host constant as the server's listen argument; for port 1234 it ends in ":1234".
std::string SimulatorDebugServerCommands::bootstrapCommand(std::uint16_t port) {
  return "process connect connect://" + std::string(kLoopbackHost) + ":" + std::to_string(port);
}

// Each call makes a new object, which owns the simulator; nothing is cached, so the simulator
// holds no reference back.
std::shared_ptr<DebugServerCommands> Simulator::debugServer() {
  return std::make_shared<SimulatorDebugServerCommands>(shared_from_this());
}

}  // namespace vn
