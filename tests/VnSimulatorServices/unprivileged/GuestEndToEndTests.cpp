// The guest program run once inside a booted stand-in device: its rpc answers from the device's
// settings, its journal, its faults, and the library's service form over it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "VnControlCore/Files/BundledResources.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/AXBridgeOneshotTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorBridgeGuestLauncher.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;

// Each test drives the guest program through one of several layers over the same simulator: a raw
// rpc run, the oneshot transport, the preferences commands or the service form. Faults are files
// written into the device's data directory before a run, and the guest's journal is read from
// there afterwards, so a test can check both the answer and how the guest was started. The device
// is created but not booted by the fixture; a test that needs it running must boot it before its
// first command.
const std::string kGuestFailed = "The axbridge guest failed: ";
using vn::testing::GuestFixture;
using vn::testing::runTask;
using vn::testing::thrown;

class GuestEndToEnd : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may dereference simulator_
  // without checking it.
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("guest phone");
    ASSERT_FALSE(udid_.empty());
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
  }

  // Symbolic links are resolved because the result is compared as text with the working directory
  // in the journal and as a path with the target of /proc/<pid>/cwd, which the kernel gives in
  // resolved form.
  std::string dataDirectory() { return std::filesystem::canonical(*simulator_->dataDirectory()).string(); }

  // One rpc run of the shipped guest: the decoded reply and the process's exit code.
  std::pair<BridgeResult, int> rpc(const BridgeCommand& command) {
    // The same request object supplies the arguments and is passed to decode, so the reply is read
    // against the request that caused it. The guest path is dereferenced unchecked, so the
    // resources directory must hold a guest when this is called.
    const BridgeRequest request(command, "request-1");
    auto output =
        runTask(simulator_->runtimeTools().runHostExecutable(*frameworkBridgePath(*simulator_), request.arguments()));
    return {BridgeResponse::decode(output.stdout, request).result(), output.exitCode};
  }

  // Returns the error's text and not its type, because the faults tried with it surface as
  // different kinds of error.
  std::string sendError(BridgeAXRequest request) {
    auto transport = std::make_shared<AXBridgeOneshotTransport>(simulator_);
    return errorText(vn::testing::thrownError([&] { runTask(transport->send(std::move(request))); }));
  }

  // The caller gives up on a guest that hangs, at `giveUp(limit)`, and ends it: the hung guest's pid
  // is gone, not even a zombie. The limits rise until one is long enough for the guest to start and
  // hang; a guest that had not started when the caller gave up must not run afterwards either.
  void expectHungGuestEndedWhenGivenUp(const std::function<std::string(double)>& giveUp) {
    // The hang of 60 seconds is far longer than the largest limit of 4.8, so a guest that
    // disappears was ended by the caller and did not finish by itself.
    GuestFixture::writeFaults(dataDirectory(), {{"hangMs", 60000}});
    const std::string hanging = dataDirectory() + "/.vnsim/guest-hanging.pid";
    for (const double limit : {0.3, 1.2, 4.8}) {
      SCOPED_TRACE(limit);
      // A pid file left by an earlier attempt would be taken for this one's. Removing a file that
      // does not exist is no error.
      std::filesystem::remove(hanging);
      char expected[80];
      // One decimal place reproduces the limits exactly, for example 0.3 as "0.3s", so the whole
      // message can be compared.
      std::snprintf(expected, sizeof expected, "The axbridge guest did not answer within %.1fs", limit);
      EXPECT_EQ(giveUp(limit), expected);
      pid_t pid = 0;
      // The read fails when the file is missing or holds no number yet, which means that the guest
      // had not reached its hang. The attempt then proves nothing about ending a hung guest, and a
      // limit four times as long is tried.
      if (static_cast<bool>(std::ifstream(hanging) >> pid)) {
        // A pid of zero or below would make kill address process groups instead of one process.
        ASSERT_GT(pid, 0);
        // Signal 0 delivers nothing and only asks whether the pid exists. It still succeeds for a
        // zombie, so ESRCH below shows that the process was also reaped. The caller may return
        // slightly before that, hence the wait.
        vn::testing::eventually([&] { return ::kill(pid, 0) != 0; });
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        return;
      }
      EXPECT_TRUE(vn::testing::eventually([&] { return guestsRunningHere().empty(); }))
          << "a guest that never hung still runs";
    }
  }

  // The processes running the guest program (from wherever it was staged) in this device's data
  // directory.
  std::vector<pid_t> guestsRunningHere() {
    // Only the file name is compared, since a staged guest runs from a different directory than
    // the shipped one.
    const auto guest = std::filesystem::path(*frameworkBridgePath(*simulator_)).filename();
    const auto data = std::filesystem::path(dataDirectory());
    std::vector<pid_t> found;
    for (const auto& process : vn::testing::processTable()) {
      if (!process.running()) continue;
      const std::string proc = "/proc/" + std::to_string(process.pid);
      // A process can end between the table scan and these reads, and its links may not be
      // readable. With an error code the call returns an empty path, which matches nothing, where
      // the other overload would throw.
      std::error_code unreadable;
      // The working directory tells this device's guests from those of another device running the
      // same program.
      if (std::filesystem::read_symlink(proc + "/exe", unreadable).filename() == guest &&
          std::filesystem::read_symlink(proc + "/cwd", unreadable) == data)
        found.push_back(process.pid);
    }
    return found;
  }

  // Members are destroyed in reverse order: the simulator and the bootstrap are released before
  // the device set they work on, and the guest fixture goes last.
  GuestFixture guest_;
  vn::testing::DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(GuestEndToEnd, ReduceMotionIsWrittenToTheDeviceAndReadBack) {
  devices_.boot(udid_);
  auto [before, beforeExit] = rpc(BridgeAXRequest::deviceSettingRead("reduce-motion").command());
  EXPECT_EQ(beforeExit, 0);
  EXPECT_EQ(before.accessibility(), BridgeAXAnswer::setting({false}));

  // The reply to a write carries the setting's value after it, which is why it can be compared in
  // the same way as a read.
  auto [written, writtenExit] = rpc(BridgeAXRequest::deviceSettingWrite("reduce-motion", true).command());
  EXPECT_EQ(writtenExit, 0);
  EXPECT_EQ(written.accessibility(), BridgeAXAnswer::setting({true}));
  EXPECT_EQ(rpc(BridgeAXRequest::deviceSettingRead("reduce-motion").command()).first.accessibility(),
            BridgeAXAnswer::setting({true}));

  const auto runs = GuestFixture::journal(dataDirectory());
  // Read, write and read make three runs, so index 1 below is the write.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1]["mode"], "rpc");
  // The two arguments are the mode and the JSON text of the request.
  EXPECT_EQ(runs[1]["argv"].size(), 2u);
  EXPECT_TRUE(runs[1]["environment"].empty());
  EXPECT_EQ(runs[1]["cwd"], dataDirectory());
  EXPECT_EQ(runs[1]["exitCode"], 0);
}

TEST_F(GuestEndToEnd, IgnoredWritesReadBackTheOldValueAndUnknownSettingsAreBadRequests) {
  devices_.boot(udid_);
  GuestFixture::writeFaults(dataDirectory(), {{"writeIgnored", {"reduce-motion"}}});
  // The write is dropped but the run still answers, with the false that the device kept. The guest
  // therefore reports what the device holds and not what was asked for.
  EXPECT_EQ(rpc(BridgeAXRequest::deviceSettingWrite("reduce-motion", true).command()).first.accessibility(),
            BridgeAXAnswer::setting({false}));
  auto [unknown, exitCode] = rpc(BridgeAXRequest::deviceSettingRead("no-such-setting").command());
  EXPECT_EQ(exitCode, 1);
  ASSERT_TRUE(unknown.accessibility());
  // The kind is asserted first because get<7>() is dereferenced on the next line and yields the
  // failure only when that is the active case.
  ASSERT_EQ(unknown.accessibility()->kind(), BridgeAXAnswer::Case::failure);
  EXPECT_EQ(unknown.accessibility()->get<7>()->kind, BridgeAXWire::ErrorKind::badRequest);
}

TEST_F(GuestEndToEnd, ReduceMotionIsAppliedByOneGuestRunAndReadBack) {
  devices_.boot(udid_);
  runTask(preferences(simulator_).apply(SimulatorSetting::reduceMotion(true)));
  const auto runs = GuestFixture::journal(dataDirectory());
  // This journal is read before the value is queried below, since that query starts a guest run of
  // its own.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"][0], "rpc");
  EXPECT_NE(runs[0]["argv"][1].get<std::string>().find("\"reduce-motion\""), std::string::npos);
  EXPECT_TRUE(runs[0]["environment"].empty());
  EXPECT_EQ(runs[0]["cwd"], dataDirectory());
  EXPECT_EQ(runTask(preferences(simulator_).currentSettingValue("reduce-motion", std::nullopt)), "enabled");
  const auto dump =
      nlohmann::json::parse(vn::testing::DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "dump"}).output);
  // The dump comes from the device itself, so it confirms the write without relying on the guest's
  // answer.
  EXPECT_EQ(dump["screen"]["reduceMotion"], true) << dump.dump();

  // A write the device drops is reported, not retried.
  GuestFixture::writeFaults(dataDirectory(), {{"writeIgnored", {"reduce-motion", "voiceover"}}});
  // The device holds true from the first write. Asking for false leaves it at true, and the value
  // in the reply gives the mismatch. Voiceover was never switched on, so its case runs the other
  // way, from false.
  auto mismatch = thrown<SimulatorPreferencesError>(
      [&] { runTask(preferences(simulator_).apply(SimulatorSetting::reduceMotion(false))); });
  EXPECT_EQ(mismatch.description(), "The simulator reported reduce-motion=true after false was requested");
  mismatch = thrown<SimulatorPreferencesError>(
      [&] { runTask(preferences(simulator_).apply(SimulatorSetting::voiceOver(true))); });
  EXPECT_EQ(mismatch.description(), "The simulator reported voiceover=false after true was requested");
  // The first apply, the query and the two dropped writes make four runs. A retry after a mismatch
  // would raise the number.
  EXPECT_EQ(GuestFixture::journal(dataDirectory()).size(), 4u);

  // Faults stay in force for later runs until they are cleared, and the writes below have to
  // succeed.
  GuestFixture::clearFaults(dataDirectory());
  runTask(preferences(simulator_).apply(SimulatorSetting::buttonShapes(true)));
  EXPECT_EQ(runTask(preferences(simulator_).currentSettingValue("button-shapes", std::nullopt)), "enabled");
  EXPECT_EQ(runTask(preferences(simulator_).currentSettingValue("reduce-transparency", std::nullopt)), "disabled");
}

TEST_F(GuestEndToEnd, EachFaultOfARunFailsTheAccessibilityRoadWithItsOwnError) {
  devices_.boot(udid_);
  struct Case {
    nlohmann::json faults;
    std::string expected;
  };
  // A run without a reply fails even at exit 0, and stderr text takes the place of "no output"
  // when there is some. The reported and the actual exit code must agree in both directions: 3
  // after 0 fails, and so does 0 after 4.
  const Case cases[] = {
      {{{"emptyStdout", {{"stderr", "gone\n"}, {"exitCode", 5}}}}, kGuestFailed + "exit 5; gone\n"},
      {{{"emptyStdout", {{"exitCode", 0}}}}, kGuestFailed + "exit 0; no output"},
      {{{"replyExitCodeMismatch", 3}}, kGuestFailed + "process exited with 3 after reporting 0"},
      {{{"reportedExitCode", 4}}, kGuestFailed + "process exited with 0 after reporting 4"},
      {{{"replyMangle", "notJSON"}}, kGuestFailed + "settings-get: unparseable guest response ("},
      {{{"replyMangle", "wrongId"}}, "The guest's reply does not answer the request sent."},
      {{{"replyMangle", "wrongVersion"}}, "The guest protocol version 4 is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults.dump());
    // Each write has to replace the earlier faults: an empty stdout left over from the first cases
    // would hide the replies that the later ones alter.
    GuestFixture::writeFaults(dataDirectory(), c.faults);
    const auto text = sendError(BridgeAXRequest::deviceSettingRead("reduce-motion"));
    // Only the beginning is compared, because the unparseable case goes on with the parser's own
    // words after the bracket. A text shorter than expected gives a shorter substring and fails as
    // well.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
  }
  // Noise on stderr does not spoil an answer.
  GuestFixture::writeFaults(dataDirectory(), {{"stderrText", "warming up\n"}});
  auto transport = std::make_shared<AXBridgeOneshotTransport>(simulator_);
  EXPECT_EQ(runTask(transport->send(BridgeAXRequest::deviceSettingRead("reduce-motion"))).answer,
            BridgeAXAnswer::setting({false}));
}

TEST_F(GuestEndToEnd, AHungGuestIsEndedAtTheQueryTimeout) {
  devices_.boot(udid_);
  expectHungGuestEndedWhenGivenUp([&](double limit) {
    // One simulator lives per UDID: let the last one go so that the new timing takes.
    simulator_.reset();
    SimulatorAccessibilityTiming timing;
    timing.queryTimeout = limit;
    // emplace destroys the old bootstrap before it builds the new one, so the old set is gone
    // before the same device is looked up again.
    bootstrap_.emplace(
        SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted, timing));
    // The helper goes on using simulator_ after this function returns, to find the data directory
    // and the running guests, so it must be set again here.
    simulator_ = bootstrap_->set()->simulator(udid_);
    // Guards the attempt: a simulator that had survived the reset would still carry the earlier
    // timeout.
    EXPECT_EQ(simulator_->accessibilityTiming().queryTimeout, limit);
    return thrown<AXBridgeError>([&] { runTask(preferences(simulator_).apply(SimulatorSetting::reduceMotion(true))); })
        .description();
  });
}

TEST_F(GuestEndToEnd, ATimedSendGivesUpOnAHungGuestAndEndsIt) {
  devices_.boot(udid_);
  auto transport = std::make_shared<AXBridgeOneshotTransport>(simulator_);
  // The limit is an argument of send here, so one simulator and one transport serve all the
  // attempts.
  expectHungGuestEndedWhenGivenUp([&](double limit) {
    return thrown<AXBridgeError>(
               [&] { runTask(transport->send(BridgeAXRequest::deviceSettingRead("reduce-motion"), limit)); })
        .description();
  });
}

TEST_F(GuestEndToEnd, AStagedRunGoesAsTheApplicationAndLeavesNothingBehind) {
  devices_.boot(udid_);
  const SimulatorFrameworkBridgeOneshotTransport staged(
      std::make_shared<SimulatorBridgeGuestLauncher>(simulator_, "com.example.staged"));
  const auto root = simulator_->temporaryDirectory().rootTemporaryDirectory();
  // With an error code, a directory that is missing yields the end iterator just as an empty one
  // does, so both count as nothing left behind.
  auto leftBehind = [&] {
    std::error_code missing;
    return std::filesystem::directory_iterator(root, missing) != std::filesystem::directory_iterator();
  };

  EXPECT_EQ(runTask(staged.exchange(BridgeRequest(BridgeCommand::ping(), "staged-1"))).result.exitCode(), 0);
  const auto run = GuestFixture::journal(dataDirectory()).back();
  const std::filesystem::path executable = run["executable"].get<std::string>();
  EXPECT_EQ(executable.filename(), "SimulatorFrameworkBridge-iOS");
  EXPECT_EQ(executable.parent_path().filename(), "com.example.staged");
  // The executable lies in the bundle directory, which lies in one directory per run below the
  // root: three parents lead back to it. The root is resolved first because the journal's path is
  // compared part by part.
  EXPECT_EQ(executable.parent_path().parent_path().parent_path(), std::filesystem::canonical(root));
  EXPECT_EQ(run["bundleIdentifier"], "com.example.staged");
  EXPECT_FALSE(leftBehind());

  GuestFixture::writeFaults(dataDirectory(), {{"emptyStdout", {{"exitCode", 1}}}});
  // Only the type of the error matters here. The point is the check that follows: a failed run
  // must clear its staging directory too.
  thrown<AXBridgeError>([&] { runTask(staged.exchange(BridgeRequest(BridgeCommand::ping(), "staged-2"))); });
  EXPECT_FALSE(leftBehind());

  // A guest that cannot be linked or copied (a directory in its place) fails the staging.
  const auto resources = devices_.path() + ".resources";
  std::filesystem::create_directories(resources + "/SimulatorFrameworkBridge-iOS");
  // The transport was made before this change and still fails on the new directory, so the guest
  // is looked up at each exchange and not once at construction.
  BundledResources::setHostDirectoryPath(resources);
  EXPECT_THROW(runTask(staged.exchange(BridgeRequest(BridgeCommand::ping(), "staged-3"))),
               std::filesystem::filesystem_error);
  EXPECT_FALSE(leftBehind());
}

TEST_F(GuestEndToEnd, WithoutARunningDevicePingAnswersAndSettingsFail) {
  // The device is deliberately left unbooted in this test. A ping needs nothing from it and
  // reports 0 with no error and no answers.
  EXPECT_EQ(rpc(BridgeCommand::ping()), std::make_pair(BridgeResult(0, std::nullopt, {}), 0));
  auto [result, exitCode] = rpc(BridgeAXRequest::deviceSettingRead("reduce-motion").command());
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(result.error(), "the device is not running");
}

TEST_F(GuestEndToEnd, TheServiceFormReportsAFailedRunWithItsCondensedOutput) {
  devices_.boot(udid_);
  auto error = thrown<SimulatorFrameworkBridgeError>(
      [&] { runTask(runSimulatorFrameworkBridge(simulator_, "no-such-service", "get", {})); });
  EXPECT_EQ(error.description(),
            "SimulatorFrameworkBridge no-such-service get failed with exit code 64: usage: vnsim-guest rpc <json>\n");
}

TEST_F(GuestEndToEnd, AnEmptyResourcesFolderHasNoGuest) {
  const auto empty = devices_.path() + ".resources";
  std::filesystem::create_directories(empty);
  BundledResources::setHostDirectoryPath(empty);
  // The folder exists but holds no guest, which gives an empty optional and not an exception. The
  // service form and the transport each turn that into their own error type, as checked below.
  EXPECT_EQ(frameworkBridgePath(*simulator_), std::nullopt);
  auto error = thrown<SimulatorFrameworkBridgeError>(
      [&] { runTask(runSimulatorFrameworkBridge(simulator_, "orientation", "get", {})); });
  EXPECT_TRUE(std::holds_alternative<SimulatorFrameworkBridgeError::BinaryMissing>(error.value()));
  auto unavailable = thrown<AXBridgeError>([&] {
    runTask(
        std::make_shared<AXBridgeOneshotTransport>(simulator_)->send(BridgeAXRequest::deviceSettingRead("voiceover")));
  });
  EXPECT_TRUE(std::holds_alternative<AXBridgeError::BridgeUnavailable>(unavailable.value()));
}

}  // namespace
