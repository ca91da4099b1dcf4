// Programs run inside stand-in devices through the library's in-simulator launcher and runtime
// tools: what they see, how their ends come back, and what shutdown and cancellation do to them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Management/TargetCommands.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/InSimulatorToolError.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

// A program that reports what it was started with: argv between markers, its working directory,
// its parent and its whole environment.
constexpr const char* kReporter = R"SH(#!/bin/sh
echo "argv-begin"
printf '%s\n' "$0" "$@"
echo "argv-end"
echo "cwd=$(/bin/pwd)"
echo "ppid=$PPID"
/usr/bin/env
)SH";

struct Report {
  std::vector<std::string> argv;
  std::string cwd;
  int ppid = 0;
  std::map<std::string, std::string> environment;
};

Report parse(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  bool inArgv = false;
  while (std::getline(lines, line)) {
    if (line == "argv-begin") {
      inArgv = true;
    } else if (line == "argv-end") {
      inArgv = false;
    } else if (inArgv) {
      report.argv.push_back(line);
    } else if (line.rfind("cwd=", 0) == 0) {
      report.cwd = line.substr(4);
    } else if (line.rfind("ppid=", 0) == 0) {
      report.ppid = std::stoi(line.substr(5));
    } else if (auto equals = line.find('='); equals != std::string::npos) {
      report.environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return report;
}

class InSimulatorProcessesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("in-simulator phone");
    ASSERT_FALSE(udid_.empty());
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
    programs_ = devices_.path() + ".programs";
    std::filesystem::create_directories(programs_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(programs_, ignored);
  }

  std::string program(const std::string& name, const std::string& text) {
    const std::string path = programs_ + "/" + name;
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  int runtimePid() {
    std::ifstream file(devices_.path() + "/" + udid_ + "/runtime.pid");
    int pid = 0;
    file >> pid;
    return pid;
  }

  std::string dataDirectory() { return std::filesystem::canonical(*simulator_->dataDirectory()).string(); }

  DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
  std::string programs_;
};

TEST_F(InSimulatorProcessesEndToEnd, ABootedDeviceRunsTheProgramWithExactlyItsArgumentsAndEnvironment) {
  devices_.boot(udid_);
  const auto reporter = program("reporter", kReporter);
  const std::map<std::string, std::string> environment{{"ONE", "1"}, {"SPACED", "a b  c"}};
  auto output = runTask(simulator_->runtimeTools().runHostExecutable(reporter, {"x", "with space", ""}, environment));
  EXPECT_EQ(output.exitCode, 0);
  auto report = parse(decodeUTF8Lossy(output.stdout));
  EXPECT_EQ(report.argv, (std::vector<std::string>{reporter, "x", "with space", ""}));
  // The shell adds what it always keeps for itself.
  report.environment.erase("PWD");
  report.environment.erase("OLDPWD");
  EXPECT_EQ(report.environment, environment);
  EXPECT_EQ(report.cwd, dataDirectory());
  EXPECT_EQ(report.ppid, runtimePid());
}

TEST_F(InSimulatorProcessesEndToEnd, AShutDownDeviceOrAPosixSpawnRunsTheProgramBesideTheCaller) {
  const auto reporter = program("reporter", kReporter);
  auto output = runTask(simulator_->runtimeTools().runHostExecutable(reporter));
  auto report = parse(decodeUTF8Lossy(output.stdout));
  EXPECT_EQ(report.argv, std::vector<std::string>{reporter});
  EXPECT_EQ(report.ppid, ::getpid());
  EXPECT_EQ(report.cwd, dataDirectory());

  devices_.boot(udid_);
  auto completed =
      runTask(run(Subprocess{reporter, {}, Subprocess::Environment::exact({}), Subprocess::LaunchMode::posixSpawn},
                  std::make_shared<SimulatorSubprocessLauncher>(simulator_), Subprocess::Input::closed(),
                  ExitPolicy::any(), std::nullopt, nullptr));
  EXPECT_EQ(parse(completed.standardOutput).ppid, ::getpid());
}

TEST_F(InSimulatorProcessesEndToEnd, ExitCodesAreResultsAndSignalsAreErrors) {
  devices_.boot(udid_);
  const auto failing = program("failing", "#!/bin/sh\necho out\necho 'went wrong' >&2\nexit 1\n");
  auto output = runTask(simulator_->runtimeTools().runHostExecutable(failing));
  EXPECT_EQ(output.exitCode, 1);
  EXPECT_EQ(decodeUTF8Lossy(output.stdout), "out\n");
  EXPECT_EQ(decodeUTF8Lossy(output.stderr), "went wrong\n");

  const auto killed = program("killed", "#!/bin/sh\necho 'about to die' >&2\nkill -9 $$\n");
  {
    auto error = vn::testing::thrown<InSimulatorToolError>(
        [&] { runTask(simulator_->runtimeTools().runHostExecutable(killed)); });
    EXPECT_STREQ(error.what(), (killed + " was killed by signal 9: about to die").c_str());
  }
}

TEST_F(InSimulatorProcessesEndToEnd, ARunReturnsSoonAfterItsProgramEnds) {
  devices_.boot(udid_);
  // Timed from the program's last step, in nanoseconds of the wall clock: how long the program took
  // to start is no part of it.
  const std::string ended = programs_ + "/ended";
  const auto quick = program("quick", "#!/bin/sh\ndate +%s%N > " + ended + "\nexit 0\n");
  runTask(simulator_->runtimeTools().runHostExecutable(quick));
  const auto returned = std::chrono::system_clock::now();
  long long endedAt = 0;
  ASSERT_TRUE(static_cast<bool>(std::ifstream(ended) >> endedAt));
  EXPECT_LT(returned - std::chrono::system_clock::time_point(std::chrono::nanoseconds(endedAt)), 1s);
}

// The process identifier a started program wrote to the marker; 0 when none came in time.
int startedProgram(const std::string& marker) {
  int pid = 0;
  vn::testing::eventually([&] { return static_cast<bool>(std::ifstream(marker) >> pid) && pid > 0; });
  return pid;
}

TEST_F(InSimulatorProcessesEndToEnd, ShuttingTheDeviceDownEndsARunningProgramWithSIGTERM) {
  devices_.boot(udid_);
  const std::string marker = programs_ + "/pid";
  const auto sleeper = program("sleeper", "#!/bin/sh\necho $$ > " + marker + "\nexec /bin/sleep 60\n");
  auto run = spawn(Strand(), simulator_->runtimeTools().runHostExecutable(sleeper));
  ASSERT_GT(startedProgram(marker), 0);
  runTask(simulator_->power()->shutdown());
  {
    auto error = vn::testing::thrown<InSimulatorToolError>([&] { runTask(run.value()); });
    EXPECT_EQ(std::get<InSimulatorToolError::Signalled>(error.value()).signal, SIGTERM);
  }
}

// Whether the process has ended (a zombie has) within a few seconds: a run cancelled before the
// device's answer came ends its program once the answer comes, after the run itself has ended.
bool endsSoon(int pid) {
  return vn::testing::eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    return text.empty() || text.find(") Z") != std::string::npos;
  });
}

TEST_F(InSimulatorProcessesEndToEnd, CancellingARunEndsItsProgram) {
  devices_.boot(udid_);
  const std::string marker = programs_ + "/pid";
  const auto sleeper = program("sleeper", "#!/bin/sh\necho $$ > " + marker + "\nexec /bin/sleep 60\n");
  auto run = spawn(Strand(), simulator_->runtimeTools().runHostExecutable(sleeper));
  int pid = 0;
  ASSERT_TRUE(vn::testing::eventually([&] {
    std::ifstream(marker) >> pid;
    return pid > 0;
  }));
  run.cancel();
  EXPECT_THROW(runTask(run.value()), asio::system_error);
  EXPECT_TRUE(endsSoon(pid)) << "the program still runs";
}

// Keeps a serial queue busy until let go, so that the work sent to it after waits.
struct QueueHold {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding = false;
  std::function<void()> work() {
    return [this] {
      holding = true;
      released.wait();
    };
  }
};

// The earliest cancellation: the device's answer that the program started reaches a run that was
// cancelled while it waited for that answer.
TEST_F(InSimulatorProcessesEndToEnd, ARunCancelledAsItsProgramStartsEndsIt) {
  devices_.boot(udid_);
  const std::string marker = programs_ + "/pid";
  const auto sleeper = program("sleeper", "#!/bin/sh\necho $$ > " + marker + "\nexec /bin/sleep 60\n");
  QueueHold answers;
  userInitiatedQueue().async(answers.work());
  ASSERT_TRUE(vn::testing::eventually([&] { return answers.holding.load(); }));
  const Strand strand;
  auto run = spawn(strand, simulator_->runtimeTools().runHostExecutable(sleeper));
  const int pid = startedProgram(marker);
  ASSERT_GT(pid, 0);
  QueueHold runner;
  asio::post(strand.executor(), runner.work());
  ASSERT_TRUE(vn::testing::eventually([&] { return runner.holding.load(); }));
  run.cancel();
  answers.release.set_value();
  // The answer was queued behind the hold once the program ran; now it has been delivered.
  userInitiatedQueue().sync([] {});
  runner.release.set_value();
  EXPECT_THROW(runTask(run.value()), asio::system_error);
  EXPECT_TRUE(endsSoon(pid)) << "the program still runs";
}

}  // namespace
