// Launching applications on a fake device whose launchctl answers as scripted; the device's
// launch is played by real host children writing to the paths the options name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLaunchError.h"
#include "tests/VnSimulatorControl/Fakes/FakeRuntimeTools.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the shell runs with the test's own environment.
extern char** environ;

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::FakeRuntimeTools;
using vn::testing::runTask;
using vn::testing::thrown;
using vn::testing::ToolAnswer;
using LaunchError = SimulatorApplicationLaunchError;
namespace fs = std::filesystem;

// The key must be present, as at() throws otherwise, and its value must be a string, because the
// result of get is used without a check.
std::string option(const vnp::cf::Dict& options, const char* key) { return *options.at(key).get<std::string>(); }

// Runs `sh -c script` with its standard output opened at the data directory plus the launch's
// relative "stdout" path, as the device opens it.
pid_t runAsDevice(const std::string& dataPath, const vnp::cf::Dict& options, const char* script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = dataPath + "/" + option(options, "stdout");
  // The file is opened in the child as descriptor 1 and without O_CREAT, so the launch must
  // already have made it. With O_CREAT a missing FIFO would be replaced by a plain file and go
  // unnoticed.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY, 0);
  pid_t pid = 0;
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  // posix_spawn returns the error number itself and does not report it through errno. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value. The caller has to wait
  // for the child.
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Every test gets a device with one installed user application, com.demo, whose bundle lies on the
// disk, and a launchctl that reports nothing as running. A test then changes only what it is
// about.
class SimulatorApplicationLaunchTests : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    fs::create_directories(tools.folder + "/Demo.app");
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before a launch reads it.
    std::ofstream(tools.folder + "/Demo.app/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.demo</string><key>CFBundleExecutable</key><string>Demo</string></dict></plist>\n";
    // Only the first eight bytes are given, and the language sets the rest to zero. They are
    // written with an explicit length, since text output would stop at the first zero.
    const unsigned char machO[32] = {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0, 0, 0x01};
    std::ofstream(tools.folder + "/Demo.app/Demo", std::ios::binary).write(reinterpret_cast<const char*>(machO), 32);
    tools.device->installedApps = vnp::cf::Dict{{"com.demo", vnp::cf::Dict{{"CFBundleName", "Demo"},
                                                                           {"CFBundleIdentifier", "com.demo"},
                                                                           {"Path", tools.folder + "/Demo.app"},
                                                                           {"ApplicationType", "User"}}}};
    running("");
  }

  // launchctl's list shows the lines given.
  void running(std::string lines, int exitCode = 0) {
    // The list is captured by value, with the header line put in front, so it outlives this call.
    // Every later tool run gets the same answer until running() is called again.
    tools.answers = [lines = "PID\tStatus\tLabel\n" + lines, exitCode](const FakeRuntimeTools::Run&) {
      return ToolAnswer{lines, "", exitCode};
    };
  }

  ApplicationLaunchConfiguration configuration(ApplicationLaunchMode mode = ApplicationLaunchMode::failIfRunning) {
    ApplicationLaunchConfiguration launch;
    launch.bundleID = "com.demo";
    launch.launchMode = mode;
    return launch;
  }

  std::shared_ptr<LaunchedApplication> launch(ApplicationLaunchConfiguration launch) {
    return runTask(SimulatorApplicationCommands(tools.simulator).launch(std::move(launch)));
  }

  // Leaves out the lookups, so that tests compare only the calls that act on the device, in their
  // order, and do not depend on how often an application is looked up.
  std::vector<std::string> deviceCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : tools.device->applicationCalls) {
      if (!call.starts_with("applicationIsInstalled") && !call.starts_with("propertiesOf")) calls.push_back(call);
    }
    return calls;
  }

  FakeRuntimeTools tools;
};

// The errors are held as the general Error type, so the texts must survive that conversion. The
// first one also shows that the underlying message is added after a colon.
TEST(SimulatorApplicationLaunchErrorTests, Texts) {
  const auto underlying = std::make_exception_ptr(std::runtime_error("No such app"));
  const std::pair<Error, std::string> cases[] = {
      {LaunchError(LaunchError::LaunchingUninstalledApplication{"com.x", underlying}),
       "App com.x can't be launched as it isn't installed: No such app"},
      {LaunchError(LaunchError::ApplicationAlreadyRunning{"com.x", 42}),
       "App 'com.x' can't be launched as it is already running (PID=42)"},
      {LaunchError(LaunchError::NoDataDirectory{"com.x"}),
       "Cannot launch com.x as the Simulator has no data directory"},
      {LaunchError(LaunchError::ForegroundIfRunningIncompatibleWithWaitForDebugger{}),
       "'Foreground if running' and 'wait for debugger cannot be applied simultaneously"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

// The climb has one ".." for each component of the base, with the root counted too: /Users/me/data
// gives four and "/" gives one. An extra ".." at the root stays at the root, so the spare step
// does no harm. Relative paths and absent ones come back unchanged.
TEST(SimulatorApplicationLaunchErrorTests, AbsolutePathsClimbToTheRootOfTheBase) {
  using C = SimulatorApplicationCommands;
  EXPECT_EQ(C::translateAbsolutePath("/tmp/out.txt", "/Users/me/data"), "../../../../tmp/out.txt");
  EXPECT_EQ(C::translateAbsolutePath("/tmp/out.txt", "/"), "../tmp/out.txt");
  EXPECT_EQ(C::translateAbsolutePath("logs/out.txt", "/Users/me/data"), "logs/out.txt");
  EXPECT_EQ(C::translateAbsolutePath(std::nullopt, "/Users/me/data"), std::nullopt);
}

TEST(SimulatorApplicationLaunchErrorTests, OptionsCarryTheDebuggerFlagAndOutputsOnlyWhenGiven) {
  ApplicationLaunchConfiguration launch;
  launch.arguments = {"-a"};
  launch.environment = {{"K", "V"}};
  // The whole dictionary is compared, so a debugger flag set to zero or an empty stdout entry
  // would fail the test: what was not asked for must not appear as a key.
  auto options = SimulatorApplicationCommands::simDeviceLaunchOptions(launch, std::nullopt, "err");
  EXPECT_EQ(options,
            (vnp::cf::Dict{
                {"arguments", vnp::cf::Array{"-a"}}, {"environment", vnp::cf::Dict{{"K", "V"}}}, {"stderr", "err"}}));
  launch.waitForDebugger = true;
  options = SimulatorApplicationCommands::simDeviceLaunchOptions(launch, "out", std::nullopt);
  // The flag is a 64-bit integer and not a boolean, and the comparison of values includes the
  // type.
  EXPECT_EQ(options.at("wait_for_debugger"), vnp::cf::Value(std::int64_t{1}));
  EXPECT_EQ(option(options, "stdout"), "out");
  EXPECT_FALSE(options.contains("stderr"));
}

TEST_F(SimulatorApplicationLaunchTests, OutputReachesTheConsumerThroughALinkedDataDirectory) {
  // The data directory is a link to a deeper one: the climb must be counted from the real one.
  const std::string real = tools.folder + "/deep/a/b/c/data";
  fs::create_directories(real);
  // The directory has to be removed first, as a link cannot be created over it.
  fs::remove_all(*tools.device->dataPath_);
  fs::create_directory_symlink(real, *tools.device->dataPath_);
  std::vector<pid_t> children;
  // A real child writes into the path the options name, so the output passes through the file
  // system as it would from the device. Its pid is what the launch must report.
  tools.device->onLaunch = [&](const std::string&) {
    children.push_back(runAsDevice(*tools.device->dataPath_, tools.device->launchOptions.back(), "echo hello"));
    return std::pair<vnp::fnd::ErrorRef, pid_t>{nullptr, children.back()};
  };
  auto consumer = std::make_shared<vn::testing::RecordingConsumer>();
  auto config = configuration();
  config.arguments = {"--cat", "a b"};
  config.environment = {{"TOKEN", "secret"}, {"MODE", "x"}};
  config.stdOut = ApplicationOutput::consumer(consumer);
  auto application = launch(config);

  EXPECT_EQ(application->bundleID(), "com.demo");
  EXPECT_EQ(application->processIdentifier(), children.at(0));
  // The consumer is read only after the wait, which makes the text and the single end of file
  // final rather than a matter of timing.
  runTask(application->waitForTermination());
  EXPECT_EQ(consumer->text(), "hello\n");
  EXPECT_EQ(consumer->endsOfFile(), 1);
  ::waitpid(children[0], nullptr, 0);

  const auto& options = tools.device->launchOptions.at(0);
  // Eight steps are the root, the five folders from "deep" to "data" and two components of the
  // tools folder, so the number depends on how deep that folder lies. Counting along the link's
  // shorter path would give fewer. An output that was not configured goes to /dev/null.
  EXPECT_EQ(option(options, "stderr"), "../../../../../../../../dev/null");
  EXPECT_TRUE(option(options, "stdout").starts_with("../../../../../../../../"));
  EXPECT_FALSE(fs::exists(fs::path(*tools.device->dataPath_) / option(options, "stdout")));  // the FIFO is gone
  EXPECT_EQ(deviceCalls(), std::vector<std::string>{"launchApplicationAsyncWithID com.demo"});
  // Arguments are logged as given, but of the environment only the names, sorted, with each value
  // redacted. The loop at the end searches all messages for the value, not just this one.
  const auto messages = tools.logger->messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Launching Application com.demo with [--cat, a b] {MODE => <redacted>, TOKEN => <redacted>}"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Launched Application com.demo with pid " + std::to_string(children[0])),
            messages.end());
  for (const auto& message : messages) EXPECT_EQ(message.find("secret"), std::string::npos) << message;
}

TEST_F(SimulatorApplicationLaunchTests, FailuresBeforeTheDeviceIsAsked) {
  // Not installed: the lookup's error ends the text.
  auto other = configuration();
  other.bundleID = "com.other";
  auto uninstalled = thrown<LaunchError>([&] { launch(other); });
  EXPECT_TRUE(std::holds_alternative<LaunchError::LaunchingUninstalledApplication>(uninstalled.value()));
  EXPECT_TRUE(uninstalled.description().starts_with("App com.other can't be launched as it isn't installed: "));
  // The domain of the device's error has to be in the text, so that the reason for the failed
  // lookup is not lost in the launch error.
  EXPECT_NE(uninstalled.description().find("com.apple.CoreSimulator.SimError"), std::string::npos)
      << uninstalled.description();

  // A debugger wait cannot foreground: refused before launchctl is asked.
  auto foreground = configuration(ApplicationLaunchMode::foregroundIfRunning);
  foreground.waitForDebugger = true;
  auto refused = thrown<LaunchError>([&] { launch(foreground); });
  EXPECT_TRUE(std::holds_alternative<LaunchError::ForegroundIfRunningIncompatibleWithWaitForDebugger>(refused.value()));
  // No tool was run, so the contradiction in the configuration was found before the question
  // whether the application is running.
  EXPECT_TRUE(tools.recorded().empty());

  // This comes last because the device has no data directory from here on. The check after it
  // covers all three failures, none of which reached the device with a launch.
  tools.device->dataPath_.reset();
  auto noData = thrown<LaunchError>([&] { launch(configuration()); });
  EXPECT_EQ(noData.description(), "Cannot launch com.demo as the Simulator has no data directory");
  EXPECT_TRUE(deviceCalls().empty());
}

TEST_F(SimulatorApplicationLaunchTests, TheDevicesRefusalPassesOnUnchangedAndLeavesNoFifo) {
  // The refusal comes after the outputs were prepared, so this is the path on which the launch has
  // to clean up after itself.
  tools.device->onLaunch = [](const std::string&) {
    return std::pair{std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 7), pid_t{0}};
  };
  auto config = configuration();
  config.stdOut = ApplicationOutput::consumer(std::make_shared<vn::testing::RecordingConsumer>());
  config.stdErr = ApplicationOutput::consumer(std::make_shared<vn::testing::RecordingConsumer>());
  auto error = thrown<vnp::fnd::Error>([&] { launch(config); });
  EXPECT_EQ(error.code(), 7);
  // The fake records the options even for a launch it refuses, which is how the test learns the
  // names of the two FIFOs that must be gone.
  const auto& options = tools.device->launchOptions.at(0);
  for (const char* key : {"stdout", "stderr"}) {
    EXPECT_FALSE(fs::exists(fs::path(*tools.device->dataPath_) / option(options, key))) << key;
  }
  const auto messages = tools.logger->messages();
  EXPECT_TRUE(messages.back().starts_with("Failed to launch Application com.demo ")) << messages.back();
}

TEST_F(SimulatorApplicationLaunchTests, LaunchModesWithARunningCopy) {
  // The test's own process is certain to exist while the test runs, so the launch gets the pid of
  // a live process and no child has to be started and waited for.
  const pid_t self = ::getpid();
  tools.device->onLaunch = [self](const std::string&) { return std::pair<vnp::fnd::ErrorRef, pid_t>{nullptr, self}; };
  struct Case {
    const char* name;
    std::string launchctl;  // the list's lines
    int launchctlExit;
    ApplicationLaunchMode mode;
    bool terminateFails;
    std::vector<std::string> calls;  // the device calls made, or none with `error` thrown
    std::string error;
  };
  const std::string demo = "77\t0\tUIKitApplication:com.demo[1a2b][rb-legacy]\n";
  const std::string launched = "launchApplicationAsyncWithID com.demo";
  const std::string terminated = "terminateApplicationWithID com.demo";
  // "com.demo.extra" must not be taken for com.demo, so a matching start is not enough. With two
  // services for the same identifier, or with a failing launchctl, no running copy is assumed and
  // the launch goes ahead even in failIfRunning mode. In the row where terminating fails, the
  // error text only marks that a failure is expected.
  const Case cases[] = {
      {"fail",
       demo,
       0,
       ApplicationLaunchMode::failIfRunning,
       false,
       {},
       "App 'com.demo' can't be launched as it is already running (PID=77)"},
      {"relaunch", demo, 0, ApplicationLaunchMode::relaunchIfRunning, false, {terminated, launched}, ""},
      {"relaunch, terminate fails", demo, 0, ApplicationLaunchMode::relaunchIfRunning, true, {terminated}, "terminate"},
      {"foreground", demo, 0, ApplicationLaunchMode::foregroundIfRunning, false, {launched}, ""},
      {"not running",
       "5\t0\tUIKitApplication:com.demo.extra\n",
       0,
       ApplicationLaunchMode::failIfRunning,
       false,
       {launched},
       ""},
      {"two services",
       demo + "78\t0\tUIKitApplication:com.demo\n",
       0,
       ApplicationLaunchMode::failIfRunning,
       false,
       {launched},
       ""},
      {"launchctl fails", demo, 1, ApplicationLaunchMode::failIfRunning, false, {launched}, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // All rows share one device, so the recorded calls are cleared and the terminate error is set
    // anew, to null where it is not wanted. Otherwise one row would affect the next.
    tools.device->applicationCalls.clear();
    running(test.launchctl, test.launchctlExit);
    tools.device->terminateError =
        test.terminateFails ? std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 3) : nullptr;
    if (test.error.empty()) {
      EXPECT_EQ(launch(configuration(test.mode))->processIdentifier(), self);
    } else if (test.terminateFails) {
      // The device's error from terminating comes out unchanged, and the expected calls show that
      // no launch follows it.
      EXPECT_EQ(thrown<vnp::fnd::Error>([&] { launch(configuration(test.mode)); }).code(), 3);
    } else {
      EXPECT_EQ(thrown<LaunchError>([&] { launch(configuration(test.mode)); }).description(), test.error);
    }
    EXPECT_EQ(deviceCalls(), test.calls);
  }
}

}  // namespace
