// Finding, adopting and starting serving guests inside a booted stand-in device.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Files/BundledResources.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeTransportsByScope.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeSocket.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using Transport = SimulatorFrameworkBridgePersistentTransport;
using vn::testing::GuestFixture;
using vn::testing::runTask;
using vn::testing::thrown;

// Each test gets its own booted device. Guests come either from establish, which remembers them in
// guests_, or from the simulator's own commands, which leave a trace only in the guest journal
// under the device's data directory. Most checks therefore compare what a call returned with the
// command lines in that journal.
class PersistentGuestEndToEnd : public ::testing::Test {
 protected:
  // The simulator is looked up in the set after the device is created there, and it must be found
  // before the device is booted. A failed assertion here leaves simulator_ null, yet TearDown
  // still runs.
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("persistent phone");
    ASSERT_FALSE(udid_.empty());
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), logger_, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
    devices_.boot(udid_);
  }

  void TearDown() override {
    // Serving guests outlive their connections; none may outlive the test.
    for (const auto& guest : guests_) runTask(guest.terminate(SIGKILL, 1));
    // And those the simulator's transports started, known only by the journal.
    for (const std::int32_t pid : servePids()) ::kill(pid, SIGKILL);
  }

  // The canonical form resolves symbolic links and throws if the directory does not exist, so the
  // device must have a data directory by the time this is called.
  std::string dataDirectory() { return std::filesystem::canonical(*simulator_->dataDirectory()).string(); }
  // Worked out anew on each call, so it follows a test that changes settings_.socketDirectory.
  std::string sharedPath() { return SimulatorFrameworkBridgeSocket::sharedPath(settings_.socketDirectory, udid_); }

  // A connection names a guest only when it started one; an adopted guest gives null here. The
  // handle is copied so that TearDown can still end the guest after the test has dropped the
  // connection.
  std::shared_ptr<SimulatorFrameworkBridgeConnection> establish(BridgeServiceScope scope) {
    auto connection = runTask(Transport::establish(simulator_, scope, settings_));
    if (const RunningSubprocess* guest = connection->ownership().guest()) guests_.push_back(*guest);
    return connection;
  }

  // Sends whichever command it is given, a ping by default, and returns the exit code inside the
  // reply. The reply is decoded against the request that was sent, so both must come from the same
  // object.
  static int ping(SimulatorFrameworkBridgeConnection& connection,
                  const BridgeCommand& command = BridgeCommand::ping()) {
    const BridgeRequest request(command, "request-1");
    return BridgeResponse::decode(runTask(connection.roundTrip(request.encoded(), 10)), request).result().exitCode();
  }

  // The command lines of the serving guests as they started, oldest first.
  std::vector<nlohmann::json> serveRuns() {
    // The journal also holds lines of other kinds. The argv test has to come first, because
    // looking up a missing key in a const JSON object is undefined behaviour. A null exit code
    // picks out the line written at the start of a run.
    std::vector<nlohmann::json> runs;
    for (const auto& run : GuestFixture::journal(dataDirectory())) {
      if (run.contains("argv") && run["mode"] == "serve" && run["exitCode"].is_null()) runs.push_back(run["argv"]);
    }
    return runs;
  }
  // Uses the same filter as serveRuns, so an index means the same guest in both lists. Guests that
  // have since died stay listed, and killing such a pid again in TearDown merely fails.
  std::vector<std::int32_t> servePids() {
    std::vector<std::int32_t> pids;
    // TearDown calls this even when SetUp stopped early, so a missing simulator or data directory
    // must give an empty list instead of a null dereference.
    if (!simulator_ || !simulator_->dataDirectory()) return pids;
    for (const auto& run : GuestFixture::journal(dataDirectory())) {
      if (run.contains("argv") && run["mode"] == "serve" && run["exitCode"].is_null()) pids.push_back(run["pid"]);
    }
    return pids;
  }
  // Kills the newest serving guest and waits until it is gone.
  void killNewestGuest() {
    // Taking the last pid needs at least one journalled guest; callers check the number of runs
    // first.
    const std::int32_t pid = servePids().back();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still exists, so
    // the wait lasts until the process has been reaped too.
    vn::testing::eventually([&] { return ::kill(pid, 0) != 0; });
  }

  // Compares whole messages, not parts of them, so the expected line must include the exact socket
  // path.
  bool logged(const std::string& line) const {
    const auto lines = logger_->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& logged) { return logged.message == line; });
  }

  // Members are destroyed in reverse order: the simulator and the bootstrap go before the device
  // set they were built on, and guest_ goes last.
  GuestFixture guest_;
  std::shared_ptr<vn::testing::RecordingLogger> logger_ = std::make_shared<vn::testing::RecordingLogger>();
  vn::testing::DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
  std::vector<RunningSubprocess> guests_;
  // Read when a guest is established, so a test that needs another clock or socket directory must
  // change it before that call.
  vn::BridgeGuestSettings settings_;
};

TEST_F(PersistentGuestEndToEnd, TheSharedGuestIsStartedOnceThenAdopted) {
  auto started = establish(BridgeServiceScope::shared);
  // A guest handle on the connection means that this call started the process itself.
  ASSERT_NE(started->ownership().guest(), nullptr);
  EXPECT_FALSE(started->mayBeHeldBetweenRoundTrips());
  EXPECT_EQ(ping(*started), 0);
  // The handle is copied before the connection goes, since the exit of this same process is
  // awaited further down.
  const RunningSubprocess guest = *started->ownership().guest();
  // The shared guest has to survive the loss of its only connection. If it ended here, the next
  // call would start another one and the journal would show two runs.
  started.reset();

  // Checking that the line is absent first proves that the second establish logs it, not the
  // first.
  EXPECT_FALSE(logged("Adopted the SimulatorFrameworkBridge guest already serving on " + sharedPath()));
  auto adopted = establish(BridgeServiceScope::shared);
  EXPECT_EQ(adopted->ownership().guest(), nullptr);
  EXPECT_TRUE(logged("Adopted the SimulatorFrameworkBridge guest already serving on " + sharedPath()));
  EXPECT_FALSE(adopted->mayBeHeldBetweenRoundTrips());
  // The shutdown travels over the adopted connection, while the exit is awaited on the handle from
  // the first one. Both succeed only if the two connections reached the same process.
  EXPECT_EQ(ping(*adopted, BridgeCommand::shutdown()), 0);
  EXPECT_EQ(runTask(guest.terminationStatus(10)), TerminationStatus::exited(0));
  EXPECT_FALSE(std::filesystem::exists(sharedPath()));

  const auto runs = serveRuns();
  ASSERT_EQ(runs.size(), 1u);
  // A shared guest is started with four arguments. The private guests in the tests below have six,
  // and the length is used there to tell them apart.
  EXPECT_EQ(runs[0], nlohmann::json({"serve", sharedPath(), "--idle-timeout", "300"}));
  // Journal lines that record an environment must record an empty one; lines without that key are
  // passed over.
  for (const auto& run : GuestFixture::journal(dataDirectory())) {
    if (run.contains("environment")) EXPECT_TRUE(run["environment"].empty());
  }
}

TEST_F(PersistentGuestEndToEnd, AnExclusiveGuestIsPrivateAndEndsWithItsConnection) {
  auto connection = establish(BridgeServiceScope::exclusive);
  // A private guest has no other client to serve, so its connection may be kept open between
  // requests, unlike that of the shared guest.
  EXPECT_TRUE(connection->mayBeHeldBetweenRoundTrips());
  EXPECT_EQ(ping(*connection), 0);
  const RunningSubprocess guest = *connection->ownership().guest();
  connection.reset();
  // No shutdown was sent: closing the connection alone makes the guest exit, and with status 0,
  // not by a signal.
  EXPECT_EQ(runTask(guest.terminationStatus(10)), TerminationStatus::exited(0));
  EXPECT_FALSE(std::filesystem::exists(sharedPath()));

  const auto runs = serveRuns();
  ASSERT_EQ(runs.size(), 1u);
  // The last two of the six arguments are the disconnect flag and its value, which the shared
  // command line lacks.
  EXPECT_EQ(runs[0].size(), 6u);
  EXPECT_NE(runs[0][1], sharedPath());
  EXPECT_EQ(runs[0][4], "--exit-on-disconnect");
  EXPECT_EQ(runs[0][5], "1");
}

TEST_F(PersistentGuestEndToEnd, ABusySharedGuestLeadsToAPrivateOne) {
  // Each fault makes the shared guest's ping miss its 250 ms or fail.
  const std::vector<nlohmann::json> faults{{{"pingDelayMs", 400}}, {{"pingExitCode", 3}}, {{"reportedExitCode", 1}}};
  // The journal keeps growing across the rounds, so this holds the number of runs before the
  // current one: 0, 2, then 4. In the third round the shared guest is at index 4 and the private
  // one at index 5.
  std::size_t started = 0;
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.dump());
    GuestFixture::writeFaults(dataDirectory(), fault);
    // The first call only puts a guest on the shared path and lets go of it. The second call finds
    // that guest, gets no good answer to its ping and falls back to a private one.
    establish(BridgeServiceScope::shared).reset();
    auto second = establish(BridgeServiceScope::shared);
    EXPECT_TRUE(second->mayBeHeldBetweenRoundTrips());
    ASSERT_NE(second->ownership().guest(), nullptr);
    const auto runs = serveRuns();
    ASSERT_EQ(runs.size(), started + 2);
    EXPECT_EQ(runs[started][1], sharedPath());
    EXPECT_NE(runs[started + 1][1], sharedPath());
    EXPECT_EQ(runs[started + 1].size(), 6u);
    // The message names both sockets, so the private path is taken from the journal, which also
    // ties the log line to the guest that was really started.
    EXPECT_TRUE(logged("The SimulatorFrameworkBridge guest on " + sharedPath() +
                       " is serving another client; starting a private one on " +
                       runs[started + 1][1].get<std::string>()));
    started = runs.size();
    // The shared guest must be gone before the next round, or the first establish there would meet
    // it instead of starting one with the new fault. Clearing the list keeps TearDown from ending
    // the same guests twice.
    for (const auto& guest : guests_) runTask(guest.terminate(SIGKILL, 1));
    guests_.clear();
  }
}

TEST_F(PersistentGuestEndToEnd, AGuestThatEndsBeforeBindingIsReportedSo) {
  // A process ends either by a signal or with an exit code, so one of the two optionals is empty
  // in each case.
  struct Case {
    nlohmann::json fault;
    std::optional<std::int64_t> signal;
    std::optional<std::int64_t> exitCode;
  };
  for (const Case& c : {Case{{{"exitCode", 3}}, std::nullopt, 3}, Case{{{"signal", 9}}, 9, std::nullopt}}) {
    SCOPED_TRACE(c.fault.dump());
    GuestFixture::writeFaults(dataDirectory(), {{"exitBeforeBind", c.fault}});
    const auto error = thrown<AXBridgeError>([&] { establish(BridgeServiceScope::exclusive); });
    // The pointer is null when the error holds another alternative; its description is then
    // printed to show what was raised instead.
    const auto* died = std::get_if<AXBridgeError::GuestDiedBeforeBinding>(&error.value());
    ASSERT_NE(died, nullptr) << error.description();
    // Both fields are compared, so a death by signal 9 must also leave the exit code empty, and an
    // exit with code 3 must leave the signal empty.
    EXPECT_EQ(died->signal, c.signal);
    EXPECT_EQ(died->exitCode, c.exitCode);
  }
}

TEST_F(PersistentGuestEndToEnd, AGuestThatCannotBeReachedIsEndedAndReaped) {
  // The guest binds just after the host's ten seconds, which pass on a clock of the test's own.
  auto clock = std::make_shared<vn::testing::ManualClock>();
  // The clock has to be in the settings before they are handed to establish.
  settings_.clock = clock;
  GuestFixture::writeFaults(dataDirectory(), {{"bindDelayMs", 10'100}});
  auto establishing =
      vn::spawn(vn::Strand(), Transport::establish(simulator_, BridgeServiceScope::exclusive, settings_));
  // Once the guest runs and holds off its bind, the host's time runs out at once.
  const std::string hanging = dataDirectory() + "/.vnsim/guest-hanging.pid";
  // The guest writes this file with its pid while it delays the bind. Without the wait, the host's
  // time could run out before the guest was up, and there would be no pid to check at the end.
  ASSERT_TRUE(vn::testing::eventually([&] { return std::filesystem::exists(hanging); }, std::chrono::seconds(10)));
  clock->skipSleeps();
  clock->advance(std::chrono::seconds(1));
  // Waiting on the spawned task raises its error here. The work was spawned instead of awaited so
  // that the test could move the clock while it was under way.
  const auto error = thrown<AXBridgeError>([&] { runTask(establishing.value()); });
  ASSERT_TRUE(std::holds_alternative<AXBridgeError::GuestFailure>(error.value()));
  const std::string& message = std::get<AXBridgeError::GuestFailure>(error.value()).message;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // socket's own name is generated, so only the directory can be known in advance.
  EXPECT_EQ(message.rfind("timed out connecting to the serve socket at " + settings_.socketDirectory, 0), 0u)
      << message;

  // By the time the failure is raised the guest is gone, not even a zombie.
  pid_t pid = 0;
  // A failed read leaves the pid at 0, which the next assertion catches. That matters because kill
  // with pid 0 addresses the caller's whole process group.
  std::ifstream(hanging) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 still succeeds on a zombie, so failing with ESRCH shows that the process was waited
  // for as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  // The generated socket path is recovered by cutting the known prefix off the error message; the
  // log line must name that path and end with the full description of the same error.
  EXPECT_TRUE(logged("Could not reach the SimulatorFrameworkBridge guest just spawned on " +
                     message.substr(std::string("timed out connecting to the serve socket at ").size()) + ": " +
                     error.description()));
}

TEST_F(PersistentGuestEndToEnd, ASocketPathTooLongEndsTheGuestStartedForIt) {
  // The directory, "/", a UUID and ".sock" come to 104 bytes; the shared path is 4 bytes shorter.
  const auto scratch = vn::testing::ScratchDirectory::shortPath("sfb");
  std::string directory = scratch.path() + "/";
  // The padding fills the directory up to 104 - 1 - 36 - 5 = 62 bytes. If the scratch path with
  // its slash took 30 bytes, 32 letters would be added. The path must be shorter than 62 bytes,
  // because the unsigned subtraction would otherwise wrap round to a huge length.
  directory += std::string(104 - 1 - 36 - 5 - directory.size(), 'd');
  ASSERT_EQ(directory.size(), 62u);
  settings_.socketDirectory = directory;

  const auto error = thrown<AXBridgeError>([&] { establish(BridgeServiceScope::exclusive); });
  const auto* tooLong = std::get_if<AXBridgeError::SocketPathTooLong>(&error.value());
  ASSERT_NE(tooLong, nullptr) << error.description();
  // A path as long as the limit is already refused, so the limit itself is not a usable length.
  EXPECT_EQ(tooLong->path.size(), 104u);
  EXPECT_EQ(tooLong->path.rfind(directory + "/", 0), 0u);
  EXPECT_EQ(tooLong->limit, 104);
  // The guest started for that path is gone by the time the failure is raised (it may have been
  // stopped before it journalled its start).
  for (const std::int32_t pid : servePids()) {
    EXPECT_EQ(::kill(pid, 0), -1) << pid;
    EXPECT_EQ(errno, ESRCH);
  }

  // The same directory works for the shared guest, whose path is 62 + 1 + 37 = 100 bytes. The
  // refusal above was therefore due to the length and not to the directory.
  auto shared = establish(BridgeServiceScope::shared);
  EXPECT_EQ(ping(*shared), 0);
  EXPECT_EQ(sharedPath().size(), 100u);
}

TEST_F(PersistentGuestEndToEnd, GuestCommandsTakeTheSharedGuest) {
  // Asking twice for one scope gives the same transport and another scope gives a different one,
  // so later commands can reuse what earlier ones set up.
  EXPECT_EQ(frameworkBridgeTransport(simulator_, BridgeServiceScope::shared),
            frameworkBridgeTransport(simulator_, BridgeServiceScope::shared));
  EXPECT_NE(frameworkBridgeTransport(simulator_, BridgeServiceScope::shared),
            frameworkBridgeTransport(simulator_, BridgeServiceScope::exclusive));

  // These commands do not pass through establish, so their guests are not in guests_ and TearDown
  // finds them by the journal.
  EXPECT_EQ(runTask(frameworkBridge(simulator_, BridgeCommand::ping())).exitCode(), 0);
  const std::string output = runTask(runSimulatorFrameworkBridge(
      simulator_, BridgeCommand::accessibility(BridgeAXRequest::deviceSettingRead("reduce-motion"))));
  EXPECT_NE(output.find("\"enabled\":false"), std::string::npos) << output;
  // Started by the first command, adopted by the second.
  const auto runs = serveRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][1], sharedPath());
  EXPECT_EQ(runTask(frameworkBridge(simulator_, BridgeCommand::shutdown())).exitCode(), 0);
}

TEST_F(PersistentGuestEndToEnd, ABusySharedGuestLeavesRequestsToAHeldPrivateOne) {
  // Every reply reports exit code 1, so the shared guest's ping says it is busy.
  GuestFixture::writeFaults(dataDirectory(), {{"reportedExitCode", 1}});
  // The same reply is treated in two ways: runSimulatorFrameworkBridge turns a nonzero exit code
  // into an error, while frameworkBridge hands the code back to its caller.
  const auto failed = thrown<SimulatorFrameworkBridgeError>(
      [&] { runTask(runSimulatorFrameworkBridge(simulator_, BridgeCommand::ping())); });
  EXPECT_EQ(failed.description(), "SimulatorFrameworkBridge ping failed with exit code 1: no output");
  EXPECT_EQ(runTask(frameworkBridge(simulator_, BridgeCommand::ping())).exitCode(), 1);
  // The first command started the shared guest. The second found it busy and started a private
  // one, which has six arguments.
  ASSERT_EQ(serveRuns().size(), 2u);
  EXPECT_EQ(serveRuns()[1].size(), 6u);

  // A read on the killed guest's connection is repeated on a fresh private guest.
  killNewestGuest();
  // Exit code 1 is the written fault again, which means that a complete reply came back. A lost
  // connection would have thrown instead.
  EXPECT_EQ(runTask(frameworkBridge(simulator_, BridgeCommand::ping())).exitCode(), 1);
  ASSERT_EQ(serveRuns().size(), 3u);

  // A write is not.
  killNewestGuest();
  const auto write = BridgeCommand::accessibility(BridgeAXRequest::deviceSettingWrite("reduce-motion", true));
  // With its guest dead, the write fails at the socket and the failure reaches the caller. The
  // error names the command, so the caller knows which setting change did not complete.
  const auto error = thrown<SimulatorFrameworkBridgeError>([&] { runTask(frameworkBridge(simulator_, write)); });
  ASSERT_TRUE(std::holds_alternative<SimulatorFrameworkBridgeError::TransportFailed>(error.value()));
  EXPECT_EQ(std::get<SimulatorFrameworkBridgeError::TransportFailed>(error.value()).command,
            "accessibility settings-set");
  // The guest's own words follow the command, as they do for every failure of the guest.
  EXPECT_EQ(error.description(),
            "SimulatorFrameworkBridge accessibility settings-set did not complete: socket write failed: Broken pipe");
  // The underlying error carries a prefix of its own, which the outer description drops, keeping
  // only the words after it.
  EXPECT_EQ(vn::errorText(error.underlying()), "The axbridge guest failed: socket write failed: Broken pipe");
  // Still three runs: no fresh guest was started for the write, so it was not sent a second time.
  EXPECT_EQ(serveRuns().size(), 3u);
}

TEST_F(PersistentGuestEndToEnd, WithoutAGuestProgramGuestCommandsFindTheBinaryMissing) {
  const auto empty = devices_.path() + ".resources";
  std::filesystem::create_directories(empty);
  // The directory is set for the whole process, not for one simulator, and must be set before the
  // first command looks for the guest program there.
  BundledResources::setHostDirectoryPath(empty);
  const auto error =
      thrown<SimulatorFrameworkBridgeError>([&] { runTask(frameworkBridge(simulator_, BridgeCommand::ping())); });
  EXPECT_TRUE(std::holds_alternative<SimulatorFrameworkBridgeError::BinaryMissing>(error.value()));
}

// Reduce motion is a plain value, while the other three are readings that could also be
// unavailable; this helper marks all three as available.
SimulatorSettingsEvent snapshot(bool reduceMotion, bool reduceTransparency, bool buttonShapes, bool increaseContrast) {
  return SimulatorSettingsEvent::snapshot({reduceMotion, SimulatorSettingsReading::available(reduceTransparency),
                                           SimulatorSettingsReading::available(buttonShapes),
                                           SimulatorSettingsReading::available(increaseContrast)});
}

TEST_F(PersistentGuestEndToEnd, SettingsChangesArriveAsSnapshots) {
  auto events = preferences(simulator_).settings();
  auto setting = [&](const std::string& name, const std::string& state) {
    // The change is made from outside, through the device's control tool, so the stream can learn
    // of it only from its guest. A failed assertion leaves just this lambda, not the test.
    ASSERT_EQ(vn::testing::DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "setting", name, state}).status, 0);
  };
  // The first event is the state at the start. It is read before anything changes, so that it
  // cannot be mixed up with a change.
  EXPECT_EQ(runTask(events.next()), snapshot(false, false, false, false));
  setting("reduce-transparency", "on");
  EXPECT_EQ(runTask(events.next()), snapshot(false, true, false, false));
  // The same value again is no change; the next event is the device call's.
  setting("reduce-transparency", "on");
  runTask(preferences(simulator_).apply(SimulatorSetting::increaseContrast(true)));
  // Had the repeated value produced an event, this read would give contrast still off. Snapshots
  // carry the full state, so reduce transparency stays on here.
  EXPECT_EQ(runTask(events.next()), snapshot(false, true, false, true));

  // The stream has a private guest of its own, which ends with it.
  const auto runs = serveRuns();
  // One run in all, so applying a setting through the device started no guest.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].size(), 6u);
}

TEST_F(PersistentGuestEndToEnd, AGuestThatEndsTheSettingsStreamEndsTheSource) {
  // Three replies are just enough for the snapshots below: the starting state, button shapes and
  // reduce motion. The guest closes after the third.
  GuestFixture::writeFaults(dataDirectory(), {{"closeAfterReplies", 3}});
  auto events = preferences(simulator_).settings();
  EXPECT_EQ(runTask(events.next()), snapshot(false, false, false, false));
  ASSERT_EQ(
      vn::testing::DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "setting", "button-shapes", "on"}).status,
      0);
  EXPECT_EQ(runTask(events.next()), snapshot(false, false, true, false));
  ASSERT_EQ(
      vn::testing::DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "setting", "reduce-motion", "on"}).status,
      0);
  // The end never takes the place of the last snapshot, however late it is read.
  std::vector<SimulatorSettingsEvent> rest;
  while (std::optional<SimulatorSettingsEvent> event = runTask(events.next())) rest.push_back(*event);
  // The loop stops at the empty result, so the end of the source is an event of its own that comes
  // before it.
  EXPECT_EQ(rest, (std::vector{snapshot(true, false, true, false), SimulatorSettingsEvent::sourceEnded()}));
  auto endedByTheFault = [&] {
    const auto journal = GuestFixture::journal(dataDirectory());
    return std::any_of(journal.begin(), journal.end(),
                       [](const nlohmann::json& line) { return line.value("detail", "") == "closeAfterReplies"; });
  };
  // The guest may write its journal line after the host has already seen the stream end, so the
  // line is waited for.
  EXPECT_TRUE(vn::testing::eventually(endedByTheFault))
      << nlohmann::json(GuestFixture::journal(dataDirectory())).dump();
}

TEST_F(PersistentGuestEndToEnd, ASettingsStreamThatCannotBeReadEndsUnavailable) {
  struct Case {
    const char* name;
    nlohmann::json faults;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"an unparseable reply", {{"replyMangle", "notJSON"}}, "unparseable guest response"},
      {"a guest that ends mid-frame",
       {{"closeAfterReplies", {{"replies", 1}, {"midFrame", true}}}},
       "serve socket closed by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestFixture::writeFaults(dataDirectory(), c.faults);
    // A new stream is opened in each round, after the fault is written, so its guest starts with
    // that fault.
    auto events = preferences(simulator_).settings();
    std::optional<SimulatorSettingsEvent> event = runTask(events.next());
    // A guest that ends mid-frame sent one good snapshot first.
    if (event && std::holds_alternative<SimulatorSettingsEvent::Snapshot>(event->value)) event = runTask(events.next());
    ASSERT_TRUE(event);
    const auto* unavailable = std::get_if<SimulatorSettingsEvent::Unavailable>(&event->value);
    ASSERT_NE(unavailable, nullptr);
    const auto* failed = std::get_if<SimulatorSettingsAvailability::Failed>(&unavailable->availability.value);
    ASSERT_NE(failed, nullptr);
    // Only part of the reason is compared, since it may hold more than the expected words.
    EXPECT_NE(failed->reason.find(c.reason), std::string::npos) << failed->reason;
    // Unavailable is the last event: no end of source follows it, unlike when the guest closes
    // between complete replies.
    EXPECT_EQ(runTask(events.next()), std::nullopt);
  }
}

}  // namespace
