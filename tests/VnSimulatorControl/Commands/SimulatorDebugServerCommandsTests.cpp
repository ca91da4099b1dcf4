// The debug-server commands with a recording application launcher and a shell script standing in
// for debugserver, run as a real host child.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServer.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServerCommands.h"
#include "VnSimulatorControl/Commands/SimulatorDebugServerError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::readFile;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;

// Stands for an application that was launched and is waiting. No process is behind it: 4321 is
// just a number the test can find again in the arguments given to the debug server.
class StoppedApplication : public LaunchedApplication {
 public:
  std::string bundleID() const override { return "com.demo"; }
  std::int32_t processIdentifier() const override { return 4321; }
  Task<void> waitForTermination() override { co_return; }
  Task<void> terminate() override {
    ++terminations;
    co_return;
  }
  // Tells the tests whether the commands cleaned up the application: it should rise when the
  // server cannot start and stay put when a running server is cancelled.
  int terminations = 0;
};

class RecordingLauncher : public ApplicationLaunching {
 public:
  // The configuration is stored before the failure is raised, so a refused launch is recorded too.
  // As this is a coroutine, the exception reaches whoever awaits the task.
  Task<std::shared_ptr<LaunchedApplication>> launch(ApplicationLaunchConfiguration configuration) override {
    configurations.push_back(configuration);
    if (failure) std::rethrow_exception(failure);
    co_return application;
  }
  std::vector<ApplicationLaunchConfiguration> configurations;
  std::exception_ptr failure;
  // The same object is handed out on each launch, so its termination count adds up over all
  // launches of a test.
  std::shared_ptr<StoppedApplication> application = std::make_shared<StoppedApplication>();
};

class SimulatorDebugServerCommandsTests : public ::testing::Test {
 protected:
  SimulatorDebugServerCommands commands(const std::string& debugServer) {
    return SimulatorDebugServerCommands(simulator, debugServer, launcher);
  }
  // Runs the launch to its end. The commands object is a temporary that is gone when this returns,
  // so the tests go on to use the server after the object that made it has been destroyed.
  std::shared_ptr<DebugServer> launch(const std::string& debugServer, std::uint16_t port) {
    return runTask(
        commands(debugServer).launch(BundleDescriptor("Demo", "com.demo", "/apps/Demo.app", std::nullopt), port));
  }

  ScratchDirectory scratch;
  std::shared_ptr<vn::testing::RecordingLogger> logger = std::make_shared<vn::testing::RecordingLogger>();
  std::shared_ptr<Simulator> simulator = Simulator::fromSimDevice(std::make_shared<vn::testing::FakeDevice>("Phone", 3),
                                                                  logger, SimulatorHIDEventLogging::redacted, {});
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

TEST_F(SimulatorDebugServerCommandsTests, StartsTheServerOnLoopbackAttachedToTheWaitingApplication) {
  // The script writes its arguments, one to a line, and its environment next to itself, and only
  // then prints "listening", so that line marks the files as complete. It finds the folder from $0
  // and needs no variable for it. With exec, sleep takes over the script's process, so a signal to
  // the server's pid hits sleep directly.
  const std::string script = scratch / "debugserver";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n"
                           "env > \"$(dirname \"$0\")/environment\"\necho listening\nexec sleep 60\n";
  ::chmod(script.c_str(), 0755);
  // Both variables are set before the launch, one that the server should receive and one that it
  // should not. Having the pair rules out an environment passed on whole as well as one emptied
  // completely.
  vn::testing::ScopedEnvironment developerDir("DEVELOPER_DIR", "/dev/dir");
  vn::testing::ScopedEnvironment secret("SECRET_TOKEN", "x");
  auto server = launch(script, 5039);

  ASSERT_EQ(launcher->configurations.size(), 1u);
  const auto& configuration = launcher->configurations[0];
  EXPECT_EQ(configuration.bundleID, "com.demo");
  EXPECT_EQ(configuration.bundleName, "Demo");
  // The server attaches by process identifier, which is known only after the launch, so the
  // application must hold still until then.
  EXPECT_TRUE(configuration.waitForDebugger);
  EXPECT_EQ(configuration.launchMode, ApplicationLaunchMode::failIfRunning);
  EXPECT_TRUE(configuration.arguments.empty() && configuration.environment.empty());
  EXPECT_TRUE(std::holds_alternative<ApplicationOutput::NullDevice>(configuration.stdOut.value()));
  EXPECT_TRUE(std::holds_alternative<ApplicationOutput::NullDevice>(configuration.stdErr.value()));
  EXPECT_EQ(server->lldbBootstrapCommands(), std::vector<std::string>{"process connect connect://127.0.0.1:5039"});

  // The script has written its files once its line reaches the simulator's log.
  vn::testing::eventually([&] { return !logger->messages().empty(); });
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"listening"});
  // The port given to launch appears both here and in the bootstrap command above, so the debugger
  // connects where the server listens. 4321 is the identifier reported by the launched
  // application.
  EXPECT_EQ(readFile(scratch / "arguments"), "127.0.0.1:5039\n--attach\n4321\n");
  const std::string variables = readFile(scratch / "environment");
  EXPECT_NE(variables.find("DEVELOPER_DIR=/dev/dir\n"), std::string::npos);
  EXPECT_EQ(variables.find("SECRET_TOKEN"), std::string::npos);

  // The cast gives access to the underlying process, so that the test can see how it ended.
  auto& running = static_cast<SimulatorDebugServer&>(*server);
  runTask(server->cancel());
  // sleep has no handler for SIGTERM, so a cancel by that signal shows up as death by signal and
  // not as an exit code.
  EXPECT_EQ(runTask(running.process().terminationStatus()), TerminationStatus::signalled(SIGTERM));
  runTask(server->cancel());  // already ended: still no error
  // Cancelling ends the debug server alone and leaves the application to its owner.
  EXPECT_EQ(launcher->application->terminations, 0);
}

TEST_F(SimulatorDebugServerCommandsTests, RefusalsAndFailures) {
  // Port 0 could never be connected to: refused before anything launches.
  auto zero = thrown<SimulatorDebugServerError>([&] { launch("/bin/true", 0); });
  EXPECT_EQ(zero.description(),
            "Cannot start a debug server on port 0: a debugger cannot connect to it; choose a port from 1 to 65535");
  EXPECT_TRUE(launcher->configurations.empty());

  // A debugserver that cannot start: its error, and the waiting application is terminated.
  auto missing = thrown<SubprocessError>([&] { launch(scratch / "missing", 5039); });
  // The count goes from 0 to 1, which shows that the application is launched first and the server
  // started after it. That order is why a failed start has an application to clean up.
  EXPECT_EQ(launcher->configurations.size(), 1u);
  EXPECT_EQ(launcher->application->terminations, 1);

  // The launch's failure passes on unchanged.
  launcher->failure = std::make_exception_ptr(std::runtime_error("already running"));
  EXPECT_STREQ(thrown<std::runtime_error>([&] { launch("/bin/true", 5039); }).what(), "already running");
  // Still 1 from the case before: a launch that failed handed over no application, so there is
  // nothing to terminate.
  EXPECT_EQ(launcher->application->terminations, 1);
}

TEST_F(SimulatorDebugServerCommandsTests, TheSelectedXcodesDebugServer) {
  // Just the end of the path is compared, because the part before it depends on which Xcode is
  // selected.
  EXPECT_TRUE(SimulatorDebugServerCommands(simulator).debugServerPath().ends_with(
      "/Contents/SharedFrameworks/LLDB.framework/Resources/debugserver"));
  EXPECT_NE(std::dynamic_pointer_cast<SimulatorDebugServerCommands>(simulator->debugServer()), nullptr);
}

}  // namespace
