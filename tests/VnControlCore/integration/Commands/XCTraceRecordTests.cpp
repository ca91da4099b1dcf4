// The xctrace command line, and recorders of a test's own platform root that misbehave. The
// developer directory is read once per process, so each root is tried in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Commands/XCTraceError.h"
#include "VnControlCore/Commands/XCTraceRecordCommands.h"
#include "VnControlCore/Management/Target.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;

// A target that only has the directories and identity trace recording reads.
class TraceTarget final : public Target {
 public:
  // The tests vary only these two values: the folder start() works in, which they inspect
  // afterwards, and the custom device set path, where nullopt stands for no custom set.
  TraceTarget(std::string auxillary, std::optional<std::string> deviceSet)
      : auxillary_(std::move(auxillary)), deviceSet_(std::move(deviceSet)) {}
  std::string uniqueIdentifier() const override { return "TRACE-UDID"; }
  std::string udid() const override { return "TRACE-UDID"; }
  std::string name() const override { return "Test Phone"; }
  DeviceType deviceType() const override { return {DeviceModel{"Test Phone"}, ProductFamily::iPhone}; }
  std::vector<Architecture> architectures() const override { return {}; }
  OSVersion osVersion() const override { return OSVersion::generic("iOS 18.2"); }
  vnp::cf::Dict extendedInformation() const override { return {}; }
  TargetType targetType() const override { return TargetType::simulator; }
  TargetState state() const override { return TargetState::booted; }
  std::shared_ptr<ApplicationCommands> application() override { return nullptr; }
  std::shared_ptr<CrashLogCommands> crashLog() override { return nullptr; }
  std::shared_ptr<DebugServerCommands> debugServer() override { return nullptr; }
  std::shared_ptr<FileCommands> file() override { return nullptr; }
  std::shared_ptr<LifecycleCommands> lifecycle() override { return nullptr; }
  std::shared_ptr<LocationCommands> location() override { return nullptr; }
  std::shared_ptr<LogCommands> log() override { return nullptr; }
  std::shared_ptr<PowerCommands> power() override { return nullptr; }
  std::shared_ptr<ScreenshotCommands> screenshot() override { return nullptr; }
  std::shared_ptr<XCTraceRecordCommands> xctraceRecord() override { return nullptr; }
  Task<void> erase() override { co_return; }
  Logger logger() const override { return nullptr; }
  std::optional<std::string> customDeviceSetPath() const override { return deviceSet_; }
  TemporaryDirectory temporaryDirectory() override { throw std::logic_error("not used"); }
  std::string auxillaryDirectory() const override { return auxillary_; }
  Task<std::string> runtimeRootDirectory() override { co_return "/"; }
  Task<std::string> platformRootDirectory() override { co_return "/"; }
  std::optional<TargetScreenInfo> screenInfo() const override { return std::nullopt; }
  vnp::dispatch::Queue workQueue() const override { return work_; }
  vnp::dispatch::Queue asyncQueue() const override { return work_; }
  bool requiresBundlesToBeSigned() const override { return false; }
  std::map<std::string, std::string> replacementMapping() const override { return {}; }
  std::map<std::string, std::string> environmentAdditions() const override { return {}; }

 private:
  std::string auxillary_;
  std::optional<std::string> deviceSet_;
  // Handed out by both workQueue() and asyncQueue(), so work sent to either lands on the same
  // queue.
  vnp::dispatch::Queue work_{"com.quorvel.vncontrolcore.tests.trace"};
};

// The default limit is fractional on purpose: the command line must carry it as "90s" while
// description() still prints 90.9, so a single value checks both forms.
XCTraceRecordConfiguration configuration(double timeLimit = 90.9) {
  XCTraceRecordConfiguration made;
  made.templateName = "Time Profiler";
  made.timeLimit = timeLimit;
  return made;
}

// Drops the fixed head: "record" plus four option and value pairs, 1 + 4 * 2 = 9 entries. The list
// must hold at least nine, as the iterator would otherwise run past the end.
std::vector<std::string> tail(const std::vector<std::string>& arguments) {
  return {arguments.begin() + 9, arguments.end()};
}

TEST(XCTraceRecordTests, TheCommandLineKeepsItsFixedOrder) {
  // The seventh entry is the output path, and the shell recorders further down rely on that
  // position when they read "$7". Moving it means changing those scripts too.
  const std::vector<std::string> head = {"record",   "--template",     "Time Profiler", "--device", "U",
                                         "--output", "/o/trace.trace", "--time-limit",  "90s"};
  auto plain = XCTraceRecordOperation::arguments(configuration(), "U", "/o/trace.trace");
  EXPECT_EQ(plain, head);

  // The fields are set in a different order from the expected arguments, so the result shows that
  // the order comes from arguments() and not from the caller.
  auto launching = configuration();
  launching.processToLaunch = "Foo";
  launching.launchArgs = std::vector<std::string>{"-a"};
  launching.processEnv = std::map<std::string, std::string>{{"K", "V"}};
  launching.processToAttach = "Bar";
  // Set but empty: no "--package" may reach the command line, yet description() still prints the
  // field, as a blank and not as nil.
  launching.package = "";
  launching.targetStdin = "/in";
  launching.allProcesses = true;
  EXPECT_EQ(tail(XCTraceRecordOperation::arguments(launching, "U", "/o/trace.trace")),
            (std::vector<std::string>{"--target-stdin", "/in", "--all-processes", "--attach", "Bar", "--env", "K=V",
                                      "--launch", "--", "Foo", "-a"}));

  auto unlaunched = configuration(14400);
  unlaunched.launchArgs = std::vector<std::string>{"-a"};
  unlaunched.processEnv = std::map<std::string, std::string>{{"K", "V"}};
  // An empty process name counts as no launch. The launch arguments and environment set above must
  // then vanish as well, so the expected tail has no "--launch", "--env", "K=V" or "-a".
  unlaunched.processToLaunch = "";
  unlaunched.package = "Pkg";
  unlaunched.targetStdout = "/out";
  const auto arguments = XCTraceRecordOperation::arguments(unlaunched, "U", "/o");
  // Index 8 is the last entry of the fixed head, the value after "--time-limit". A whole limit is
  // written as plain digits, 14400 becoming "14400s".
  EXPECT_EQ(arguments[8], "14400s");
  EXPECT_EQ(tail(arguments), (std::vector<std::string>{"--package", "Pkg", "--target-stdout", "/out"}));

  // Covers the three ways an optional shows up: a value as it is, an empty string as a blank
  // (package), and an unset one as nil (target stdout).
  EXPECT_EQ(launching.description(),
            "xctrace record: template Time Profiler | duration 90.9 | process to launch Foo | process to attach Bar | "
            "package  | target stdin /in | target stdout nil | target arguments [-a] | target environment {K => V} | "
            "record all processes Yes");
}

TEST(XCTraceRecordTests, ALimitThatIsNoWholeSecondCountIsRefusedBeforeAnythingIsMade) {
  ScratchDirectory scratch("trace");
  auto target = std::make_shared<TraceTarget>(scratch.path(), std::nullopt);
  // None of these converts to a signed 64-bit count: NaN and infinity have no integer value, and
  // 1e19 in either direction lies beyond the limit of about 9.22e18.
  for (double limit : {std::nan(""), std::numeric_limits<double>::infinity(), 1e19, -1e19}) {
    thrown<InvalidTimeIntervalError>(
        [&] { runTask(XCTraceRecordOperation::start(target, configuration(limit), nullptr)); });
  }
  // One check after the loop covers all four limits, since a folder left by any of them would
  // still be here. It pins the limit check ahead of the creation of the output folder.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(XCTraceRecordTests, ACustomSetWithoutShimsLaunchesNothing) {
  ScratchDirectory scratch("trace");
  // The device set path is what makes the shim necessary; the other tests pass nullopt and get
  // past this step.
  auto target = std::make_shared<TraceTarget>(scratch.path(), "/sets/custom");
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  // Resolved before any coroutine asks, as a program's main does.
  (void)XcodeConfiguration::developerDirectory();
  auto error = thrown<XCTraceError>([&] { runTask(XCTraceRecordOperation::start(target, configuration(), logger)); });
  EXPECT_EQ(error.description(), "Failed to locate the shim file for xctrace method swizzling");
  // Also holds when nothing was logged. The error alone would not rule out a recorder that was
  // started before the shim was missed.
  for (const auto& message : logger->messages()) EXPECT_FALSE(message.starts_with("Started xctrace")) << message;
}

// A platform root whose selected developer directory holds the given xctrace (none when empty).
std::string recorderRoot(const ScratchDirectory& root, const std::string& script) {
  const std::string developer = root / "Applications/Xcode.app/Contents/Developer";
  std::filesystem::create_directories(developer + "/usr/bin");
  std::filesystem::create_directories(root / "var/db");
  // The link target is relative to var/db, so two levels up is the root itself and the link stays
  // inside the test's own tree.
  std::filesystem::create_directory_symlink("../../Applications/Xcode.app/Contents/Developer",
                                            root / "var/db/xcode_select_link");
  // With an empty script the developer directory still exists and is selected, so only the tool is
  // missing.
  if (!script.empty()) {
    root.write("Applications/Xcode.app/Contents/Developer/usr/bin/xctrace", script);
    // The written script needs its execute bit to be launched; `add` keeps the permissions it
    // already has.
    std::filesystem::permissions(developer + "/usr/bin/xctrace", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
  return developer;
}

// The test recorders make the trace document once their signal handling is in place.
void waitForDocument(const XCTraceRecordOperation& operation) {
  // Stopping sooner could deliver the interrupt before the script's trap is set, and the shell
  // would then die of the signal instead of behaving as the test expects.
  vn::testing::eventually([&] { return std::filesystem::exists(operation.traceDir()); }, std::chrono::seconds(30));
}

// Runs the body in a child process whose platform root is `root`; the child exits 0 when the
// body's expectations held.
template <class Body>
void inChildWithRoot(const ScratchDirectory& root, Body body) {
  // In this style the child starts the test binary afresh and runs the test again up to this
  // point, so it inherits no developer directory already read by the parent. Set-up before the
  // call therefore runs in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child are not counted in the parent, so the exit status carries
  // them across. The empty pattern accepts whatever the child prints to stderr.
  EXPECT_EXIT(
      {
        ::setenv("VNSIM_PLATFORM_ROOT", root.path().c_str(), 1);
        // Resolved before any coroutine asks, as a program's main does.
        (void)XcodeConfiguration::developerDirectory();
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(XCTraceRecordTests, RecordersOfATestRootEndAsTheirStatusSays) {
  ScratchDirectory scratch("trace");
  auto target = std::make_shared<TraceTarget>(scratch.path(), std::nullopt);
  {
    ScratchDirectory root("root");
    const auto developer = recorderRoot(root, "");
    inChildWithRoot(root, [&] {
      auto error =
          thrown<XCTraceError>([&] { runTask(XCTraceRecordOperation::start(target, configuration(), nullptr)); });
      EXPECT_EQ(error.description(), "xctrace does not exist at expected path " + developer + "/usr/bin/xctrace");
      // The output folder was made before the tool was looked for.
      EXPECT_FALSE(std::filesystem::is_empty(scratch.path()));
    });
  }
  {
    ScratchDirectory root("root");
    // The interrupt is ignored, so the half second given to stop() runs out and only signal 9,
    // which no process can ignore, ends the loop.
    recorderRoot(root, "#!/bin/sh\ntrap '' INT\nmkdir \"$7\"\nwhile :; do sleep 1; done\n");
    inChildWithRoot(root, [&] {
      auto operation = runTask(XCTraceRecordOperation::start(target, configuration(), nullptr));
      waitForDocument(*operation);
      auto error = thrown<ProcessTerminationError>([&] { runTask(operation->stop(0.5)); });
      const auto* signal = std::get_if<ProcessTerminationError::ExitedWithSignal>(&error.value());
      // On failure this returns from the lambda only; the child then still reaches its exit and
      // reports 1.
      ASSERT_TRUE(signal);
      EXPECT_EQ(signal->processName, "xctrace");
      EXPECT_EQ(signal->signal, 9);
    });
  }
  {
    ScratchDirectory root("root");
    // The shell runs a trap only once its current foreground command has finished, so the short
    // sleep keeps the exit prompt.
    recorderRoot(root, "#!/bin/sh\ntrap 'exit 2' INT\nmkdir \"$7\"\nwhile :; do sleep 0.1; done\n");
    inChildWithRoot(root, [&] {
      auto logger = std::make_shared<vn::testing::RecordingLogger>();
      auto operation = runTask(XCTraceRecordOperation::start(target, configuration(), logger));
      waitForDocument(*operation);
      // With 600 seconds of backoff no forced kill comes into play, so the error must stem from
      // the script's own exit status 2.
      EXPECT_EQ(thrown<XCTraceError>([&] { runTask(operation->stop(600)); }).description(),
                "Xctrace record exited with failure - status: 2");
      const auto messages = logger->messages();
      const std::string terminating = "Terminating xctrace record with pid " +
                                      std::to_string(operation->running().processIdentifier) +
                                      ". Backoff Timeout 600.0";
      // Compares whole messages, so the pid and the "600.0" form of the timeout must match
      // exactly.
      EXPECT_NE(std::find(messages.begin(), messages.end(), terminating), messages.end());
    });
  }
}

}  // namespace
