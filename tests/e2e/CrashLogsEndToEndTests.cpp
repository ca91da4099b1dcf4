// Crash reports the booted stand-in device writes for children that die by a signal, found,
// read, awaited and pruned by the library in another process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Crashes/CrashLogPredicate.h"
#include "VnControlCore/Management/CrashLogCommands.h"
#include "VnSimulatorControl/Commands/SimulatorCrashLogCommands.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::ManualClock;
using vn::testing::runTask;

// A simulator's crash-report waits on a clock of their own: a wait has opened its window once it
// sleeps after its first pass, and each step of the clock is one more pass.
struct CrashWatch {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SimulatorCrashLogCommands> commands;

  explicit CrashWatch(const std::shared_ptr<Simulator>& simulator)
      : commands(std::make_shared<SimulatorCrashLogCommands>(
            simulator, CrashLogNotifier::make(std::make_shared<vn::testing::RecordingLogger>(), clock))) {}

  TaskHandle<CrashLogInfo> start(CrashLogPredicate predicate) {
    auto waiting = vn::spawn(Strand(), commands->notifyOfCrash(std::move(predicate)));
    EXPECT_TRUE(clock->waitForSleepers());
    return waiting;
  }
  // Passes until the wait has its report (the device may still be writing it).
  CrashLogInfo report(const TaskHandle<CrashLogInfo>& waiting) {
    EXPECT_TRUE(vn::testing::eventually(
        [&] {
          if (clock->sleepers() > 0) clock->advance(std::chrono::milliseconds(100));
          return waiting.isFinished();
        },
        60s));
    return runTask(waiting.value());
  }
};

TEST(CrashLogsEndToEnd, TheDevicesCrashReportsAreAwaitedListedAndPruned) {
  vn::testing::serveMainQueue();
  vn::testing::ScratchDirectory home("crashhome");
  // The device's runtime inherits it: its reports land in this home's report folder.
  vn::testing::ScopedEnvironment homeVariable("HOME", home.path().c_str());
  const std::string reports = home / "Library/Logs/DiagnosticReports";
  DeviceSetFixture devices;
  const std::string udid = devices.create("crashing phone");
  devices.boot(udid);
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
  auto simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);
  std::shared_ptr<CrashLogCommands> crashLogs = simulator->crashLog();

  struct Row {
    const char* label;
    std::vector<std::string> options;
    bool json;
  };
  const Row rows[] = {
      {"ips", {"--format", "ips"}, true},
      {"crash", {"--format", "crash", "--signal", "SEGV"}, false},
      {"written slowly", {"--slow-ms", "700"}, true},
  };
  std::vector<std::string> written;
  CrashWatch watch(simulator);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto waiting =
        watch.start(CrashLogPredicate::simulatorUDID(udid) && CrashLogPredicate::identifier("com.example.crasher"));
    std::vector<std::string> arguments{"ctl",      devices.path(),       udid, "crash", "Crasher",
                                       "--bundle", "com.example.crasher"};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    const auto result = DeviceSetFixture::vnsim(arguments, 30s);
    ASSERT_EQ(result.status, 0) << result.errorOutput;
    const auto reply = nlohmann::json::parse(result.output);
    const std::string path = reply.at("path");
    written.push_back(path);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), reports);

    const CrashLogInfo record = watch.report(waiting);
    EXPECT_EQ(record.crashPath(), path);
    EXPECT_EQ(record.processIdentifier(), reply.at("pid").get<int>());
    EXPECT_EQ(record.processType(), CrashLogInfoProcessType::application);
    EXPECT_EQ(record.parentProcessName(), "launchd_sim");
    if (row.json) {
      EXPECT_TRUE(record.exceptionDescription().value_or("").starts_with("EXC_BAD_ACCESS SIGSEGV "));
      EXPECT_EQ(record.coalitionName(), "com.apple.CoreSimulator.SimDevice." + udid);
      // Whole: the last frame is there.
      EXPECT_TRUE(record.crashedThreadDescription().value_or("").ends_with("start_sim"));
    } else {
      // The plain-text format carries neither, by its rules.
      EXPECT_EQ(record.exceptionDescription(), std::nullopt);
      EXPECT_EQ(record.coalitionName(), std::nullopt);
    }
  }

  const std::string host = reports + "/tool-2026-12-14-101530.crash";
  std::ofstream(host) << "Process: tool [7]\nIdentifier: tool\nParent Process: zsh [6]\nPath: /usr/local/bin/tool\n";
  std::vector<std::string> listed;
  for (const CrashLogInfo& record : runTask(crashLogs->crashes(CrashLogPredicate::all(), true))) {
    listed.push_back(record.crashPath());
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = written;
  expected.push_back(host);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  EXPECT_EQ(runTask(crashLogs->prune(CrashLogPredicate::all())).size(), written.size());
  for (const std::string& path : written) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::exists(host));
}

TEST(CrashLogsEndToEnd, AnInSimulatorProgramThatCrashesLeavesAReport) {
  vn::testing::serveMainQueue();
  vn::testing::ScratchDirectory home("crashhome");
  vn::testing::ScopedEnvironment homeVariable("HOME", home.path().c_str());
  DeviceSetFixture devices;
  const std::string udid = devices.create("crashing phone");
  devices.boot(udid);
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
  auto simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);
  const std::string program = home / "segfaulting";
  std::ofstream(program) << "#!/bin/sh\nkill -SEGV $$\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  CrashWatch watch(simulator);
  auto waiting = watch.start(CrashLogPredicate::simulatorUDID(udid) && CrashLogPredicate::identifier("segfaulting"));
  EXPECT_THROW(runTask(simulator->runtimeTools().runHostExecutable(program)), Error);
  const CrashLogInfo record = watch.report(waiting);
  EXPECT_EQ(record.exceptionDescription(), "EXC_BAD_ACCESS SIGSEGV KERN_INVALID_ADDRESS at 0x0000000000000000");
  EXPECT_TRUE(record.name().starts_with("segfaulting-"));
}

}  // namespace
