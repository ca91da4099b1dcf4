/*
 * Drives boot, focus, URL opening, state waits and the power commands against a fake device, then
 * checks what reached the device, what was logged and which error came out. Each LifecycleFixture
 * starts a simulator in a given numeric state. A test then scripts the device: bootStatuses for
 * what a wait reads, onBoot and onShutdown for how a request ends, changeState for a change from
 * outside. Counters and recorded options on the device show which calls were made, and also that
 * some, such as a boot or an erase, were not.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorLifecycleCommands.h"
#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"
#include "VnSimulatorControl/Commands/SimulatorPowerCommands.h"
#include "VnSimulatorControl/Commands/SimulatorStateError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/appkit/Workspace.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::FakeBootInfo;
using vn::testing::FakeDevice;
using vn::testing::RecordingLogger;
using vn::testing::runTask;

// Joins one fake device, the simulator around it and the log that both tests and commands share.
// The state is the device's raw number: in these tests 0 is creating, 1 shut down, 2 booting and 3
// booted, while 42 stands for a state the simulator doesn't know.
struct LifecycleFixture {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<Simulator> simulator;

  // The simulator is made in the body and not in the initializer list, so that the main queue and
  // the developer directory are ready before it exists.
  explicit LifecycleFixture(std::uint64_t state) : device(std::make_shared<FakeDevice>("Phone", state)) {
    vn::testing::serveMainQueue();
    // Resolved before any coroutine asks, as a program's main does.
    (void)XcodeConfiguration::developerDirectory();
    simulator = Simulator::fromSimDevice(device, logger, SimulatorHIDEventLogging::redacted, {});
  }

  // Makes a new commands object for each call, so what lasts between two calls is the state of the
  // simulator and its device.
  SimulatorLifecycleCommands lifecycle() const { return SimulatorLifecycleCommands(simulator); }

  // Compares beginnings only, so a test can leave out a tail that varies, such as a measured
  // duration. It looks at the whole log so far, not just the latest message.
  bool logged(const std::string& prefix) const {
    for (const auto& message : logger->messages()) {
      if (message.starts_with(prefix)) return true;
    }
    return false;
  }
};

// A booted simulator already is what the caller wants, so boot returns without asking the device.
// A booting one is refused with an error. In both cases bootOptions stays empty, which shows that
// no boot request was sent.
TEST(SimulatorLifecycleCommandsTests, BootsOnlyAShutDownSimulator) {
  LifecycleFixture booted(3);
  runTask(booted.lifecycle().boot(SimulatorBootConfiguration::defaultConfiguration()));
  EXPECT_TRUE(booted.device->bootOptions.empty());

  LifecycleFixture booting(2);
  {
    auto error = thrown<SimulatorStateError>(
        [&] { runTask(booting.lifecycle().boot(SimulatorBootConfiguration::defaultConfiguration())); });
    EXPECT_STREQ(error.what(), "Simulator must be shut down to boot, but it is in the Booting state");
  }
  EXPECT_TRUE(booting.device->bootOptions.empty());
}

TEST(SimulatorLifecycleCommandsTests, BootPassesItsOptionsAndWaitsForATerminalBootStatus) {
  LifecycleFixture fixture(1);
  // Each entry holds a status, the elapsed seconds and whether the status is terminal. The wait
  // takes them in order and ends at the third, the first terminal one, which is why three reads
  // are expected below.
  fixture.device->bootStatuses = {std::make_shared<FakeBootInfo>(0, 0.5, false),
                                  std::make_shared<FakeBootInfo>(4, 1.0, false),
                                  std::make_shared<FakeBootInfo>(vnp::cs::kSimDeviceBootInfoStatusFinished, 1.5, true)};
  // The two options act apart: tieToProcessLifecycle turns "persist" to false, and verifyUsable
  // makes boot wait for the status.
  SimulatorBootConfiguration configuration{
      SimulatorBootOptions(SimulatorBootOptions::tieToProcessLifecycle | SimulatorBootOptions::verifyUsable),
      {{"A", "1"}}};
  runTask(fixture.lifecycle().boot(configuration));

  ASSERT_EQ(fixture.device->bootOptions.size(), 1u);
  EXPECT_EQ(fixture.device->bootOptions[0], (vnp::cf::Dict{{"persist", false}, {"env", vnp::cf::Dict{{"A", "1"}}}}));
  EXPECT_EQ(fixture.device->bootStatusReads, 3);
  EXPECT_TRUE(fixture.logged("Boot Status Changed: Booting | Elapsed 0.5"));
  EXPECT_TRUE(fixture.logged("Boot Status Changed: Finished | Elapsed 1.5"));

  LifecycleFixture persistent(1);
  // Without options the boot persists and no status is read, so boot returns without waiting for
  // the simulator to become usable.
  runTask(persistent.lifecycle().boot({}));
  EXPECT_EQ(persistent.device->bootOptions[0], (vnp::cf::Dict{{"persist", true}, {"env", vnp::cf::Dict{}}}));
  EXPECT_EQ(persistent.device->bootStatusReads, 0);
}

TEST(SimulatorLifecycleCommandsTests, AStalledBootStatusIsReportedAndTheDeadlineEndsTheWait) {
  LifecycleFixture fixture(3);
  // A single status that isn't terminal, so the wait can't finish by itself. It is logged once as
  // a change and later as unchanged, until the 2.2 seconds of the deadline run out.
  fixture.device->bootStatuses = {std::make_shared<FakeBootInfo>(1, 2, false)};
  {
    auto error = thrown<PollTimeoutError>([&] {
      runTask(fixture.lifecycle().resolveUsable(PollDeadline{2.2, "the boot to finish"}));
    });
    EXPECT_STREQ(error.what(), "Timed out after 2.2 seconds waiting for the boot to finish");
  }
  EXPECT_TRUE(fixture.logged("Boot Status Changed: WaitingOnBackboard"));
  // The text stops before the duration, which depends on timing.
  EXPECT_TRUE(fixture.logged("Boot Status has not changed from 'WaitingOnBackboard | Elapsed 2.0' for "));
}

TEST(SimulatorLifecycleCommandsTests, ABootThatFailsReportsThePlatformError) {
  LifecycleFixture fixture(1);
  // Fails the request the way the device answers, through the completion on the queue it was
  // given, and not by throwing from the call.
  fixture.device->onBoot = [](vnp::dispatch::Queue queue, vnp::cs::Completion done) {
    queue.async([done] { done(vn::testing::simError(9)); });
  };
  {
    // The platform error arrives unwrapped, with its own code, unlike the failures of open.
    auto error = thrown<vnp::fnd::Error>([&] { runTask(fixture.lifecycle().boot({})); });
    EXPECT_EQ(error.code(), 9);
  }
}

TEST(SimulatorLifecycleCommandsTests, OpeningAURLTriesThreeTimes) {
  LifecycleFixture fixture(3);
  // Two failures leave the third and last attempt to succeed, so open returns normally after three
  // calls.
  fixture.device->openURLFailures = 2;
  runTask(fixture.lifecycle().open("https://example.com"));
  EXPECT_EQ(fixture.device->openURLCalls, 3);

  LifecycleFixture failing(3);
  // More failures than attempts: open gives up after the third call and puts the last platform
  // error into its own message.
  failing.device->openURLFailures = 5;
  {
    auto error = thrown<SimulatorLifecycleError>([&] { runTask(failing.lifecycle().open("https://example.com")); });
    EXPECT_EQ(std::string(error.what()),
              "Failed to open URL https://example.com on simulator " + failing.simulator->description() +
                  ": The operation couldn’t be completed. (com.apple.CoreSimulator.SimError error 103.)");
  }
  EXPECT_EQ(failing.device->openURLCalls, 3);
}

// A running application with a chosen identifier and a chosen answer to activation. The identifier
// may be absent, which focus has to cope with when it searches the list.
class ListedApplication : public vnp::appkit::RunningApplication {
 public:
  ListedApplication(std::optional<std::string> identifier, bool activates)
      : identifier_(std::move(identifier)), activates_(activates) {}
  std::optional<std::string> bundleIdentifier() const override { return identifier_; }
  pid_t processIdentifier() const override { return 0; }
  std::string description() const override { return "<app " + identifier_.value_or("-") + ">"; }
  // Counts the request before answering, so a refused activation is counted too.
  bool activateWithOptions(vnp::appkit::ApplicationActivationOptions) override {
    ++activations;
    return activates_;
  }
  int activations = 0;

 private:
  std::optional<std::string> identifier_;
  bool activates_;
};

// Lists what the test puts into applications and only records what it is asked to open, so no real
// application starts.
class ListedWorkspace : public vnp::appkit::Workspace {
 public:
  std::vector<std::shared_ptr<vnp::appkit::RunningApplication>> runningApplications() const override {
    return applications;
  }
  void openApplicationAtURL(const std::string& path, const vnp::appkit::OpenConfiguration& configuration,
                            vnp::appkit::OpenCompletion completion) override {
    opened.push_back(path);
    // Checked inside the fake, so it holds for each open request: the application must come to the
    // front.
    EXPECT_TRUE(configuration.activates);
    // Answers at once, before the call returns, and without an application. A null openError means
    // success.
    completion(nullptr, openError);
  }
  std::vector<std::shared_ptr<vnp::appkit::RunningApplication>> applications;
  std::vector<std::string> opened;
  vnp::fnd::ErrorRef openError;
};

TEST(SimulatorLifecycleCommandsTests, FocusActivatesTheOneSimulatorAppOrOpensIt) {
  LifecycleFixture fixture(3);
  ListedWorkspace workspace;
  auto other = std::make_shared<ListedApplication>("com.example.other", false);
  auto simulatorApp = std::make_shared<ListedApplication>("com.apple.iphonesimulator", true);
  // Neither entry counts as a Simulator application: one has no identifier, the other a foreign
  // one.
  workspace.applications = {std::make_shared<ListedApplication>(std::nullopt, false), other};

  // None runs: the selected Xcode's Simulator application is opened, and its error passed on.
  runTask(fixture.lifecycle().focus(workspace));
  ASSERT_EQ(workspace.opened.size(), 1u);
  // Only the end of the path is compared, as the place of the selected Xcode differs between
  // hosts.
  EXPECT_TRUE(workspace.opened[0].ends_with("/Contents/Developer/Applications/Simulator.app")) << workspace.opened[0];
  workspace.openError = std::make_shared<vnp::fnd::Error>(vnp::fnd::kCocoaErrorDomain, 4);
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { runTask(fixture.lifecycle().focus(workspace)); }).code(), 4);

  // With exactly one Simulator application in the list, focus activates it and leaves the
  // unrelated one alone.
  workspace.applications.push_back(simulatorApp);
  runTask(fixture.lifecycle().focus(workspace));
  EXPECT_EQ(simulatorApp->activations, 1);
  EXPECT_EQ(other->activations, 0);

  // This identifier counts as a Simulator application as well. Its activation is refused, and
  // focus turns the false into an error instead of ignoring it.
  workspace.applications = {std::make_shared<ListedApplication>("com.apple.dt.Devices", false)};
  EXPECT_EQ(thrown<SimulatorLifecycleError>([&] { runTask(fixture.lifecycle().focus(workspace)); }).description(),
            "Failed to focus <app com.apple.dt.Devices>");

  // Now two candidates run, and focus names both instead of picking one.
  workspace.applications.push_back(simulatorApp);
  EXPECT_EQ(thrown<SimulatorLifecycleError>([&] { runTask(fixture.lifecycle().focus(workspace)); }).description(),
            "More than one SimulatorApp [<app com.apple.dt.Devices>, <app com.apple.iphonesimulator>] running, "
            "focus is ambiguous");
  // Both requests stem from the two calls made while no Simulator application ran; neither the
  // refusal nor the ambiguity led to another.
  EXPECT_EQ(workspace.opened.size(), 2u);

  // The workspace still lists two candidates, yet the error speaks of the device set, so that
  // check comes before the search for an application.
  auto set = std::make_shared<vn::testing::FakeDeviceSet>("/sets/custom");
  auto custom = Simulator::fromSimDevice(set->add(std::make_shared<FakeDevice>("Phone", 3)), fixture.logger,
                                         SimulatorHIDEventLogging::redacted, {});
  EXPECT_EQ(thrown<SimulatorLifecycleError>([&] {
              runTask(SimulatorLifecycleCommands(custom).focus(workspace));
            }).description(),
            "Focusing on the Simulator App for a simulator in a custom device set (/sets/custom) is not supported");
}

TEST(SimulatorLifecycleCommandsTests, FocusStartsTheStandInSimulatorAppOnceOnThisHost) {
  LifecycleFixture fixture(3);
  auto& workspace = vnp::appkit::Workspace::shared();
  runTask(fixture.lifecycle().focus());
  auto running = workspace.runningApplications();
  // Ends the test when nothing runs, since running[0] is used from here on.
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0]->bundleIdentifier(), "com.apple.iphonesimulator");
  runTask(fixture.lifecycle().focus());  // activates the running copy
  EXPECT_EQ(workspace.runningApplications().size(), 1u);
  ::kill(running[0]->processIdentifier(), SIGKILL);
  // The killed process leaves the list some time later, so the check repeats until it is gone.
  // Ending it also keeps the shared workspace empty for other tests.
  EXPECT_TRUE(vn::testing::eventually([&] { return workspace.runningApplications().empty(); }));
}

TEST(SimulatorLifecycleCommandsTests, StateWaitsSeeTheCurrentState) {
  LifecycleFixture fixture(3);
  // Already so: both return at once and leave no registration behind.
  runTask(fixture.lifecycle().resolveState(TargetState::booted));
  runTask(fixture.lifecycle().resolveLeavesState(TargetState::shutdown));
  EXPECT_EQ(fixture.device->notifier_->registrationCount(), 0u);

  // Not so yet: each lasts until the device's state changes.
  Strand strand;
  // Spawned and not run to the end, because neither wait can finish before the state changes
  // further down.
  TaskHandle<void> reachesShutdown = spawn(strand, fixture.lifecycle().resolveState(TargetState::shutdown));
  TaskHandle<void> leavesBooted = spawn(strand, fixture.lifecycle().resolveLeavesState(TargetState::booted));
  while (fixture.device->notifier_->registrationCount() == 0) std::this_thread::yield();
  EXPECT_FALSE(reachesShutdown.isFinished());
  EXPECT_FALSE(leavesBooted.isFinished());
  // State 1 is shut down and therefore no longer booted, so this one change fulfils both waits.
  fixture.device->changeState(1);
  runTask(leavesBooted.value());
  runTask(reachesShutdown.value());
  EXPECT_EQ(fixture.simulator->state(), TargetState::shutdown);
}

// Power.

TEST(SimulatorPowerCommandsTests, ShutdownRoutesByState) {
  // Already shut down: the call succeeds with a log line and the device isn't asked.
  LifecycleFixture shutdown(1);
  runTask(shutdown.simulator->power()->shutdown());
  EXPECT_EQ(shutdown.device->shutdownCalls, 0);
  EXPECT_TRUE(shutdown.logged("Shutdown of " + shutdown.simulator->udid() + " succeeded as it is already shutdown"));

  // No known state has this number, so shutdown stops with an error instead of choosing a way to
  // proceed.
  LifecycleFixture unknown(42);
  {
    auto error = thrown<SimulatorStateError>([&] { runTask(unknown.simulator->power()->shutdown()); });
    EXPECT_STREQ(error.what(), "Simulator is in an unknown state, cannot prepare for usage");
  }

  LifecycleFixture booted(3);
  runTask(booted.simulator->power()->shutdown());
  EXPECT_EQ(booted.device->shutdownCalls, 1);
  EXPECT_EQ(booted.simulator->state(), TargetState::shutdown);
}

TEST(SimulatorPowerCommandsTests, OnlyTheFrameworksOwnCode164MeansAlreadyShutDown) {
  LifecycleFixture fixture(3);
  auto device = fixture.device;
  // The device reaches the shut down state and then reports code 164. Shutdown takes that as
  // success and logs it.
  device->onShutdown = [device](vnp::dispatch::Queue queue, vnp::cs::Completion done) {
    device->changeState(1);
    queue.async([done] { done(vn::testing::simError(164)); });
  };
  runTask(fixture.simulator->power()->shutdown());
  EXPECT_TRUE(fixture.logged("Got Error Code 164 from shutdown, simulator is already shutdown"));

  LifecycleFixture foreign(3);
  // The same code under another domain means something else, so the error is passed on. The domain
  // has to be compared along with the code.
  foreign.device->onShutdown = [](vnp::dispatch::Queue queue, vnp::cs::Completion done) {
    queue.async([done] { done(vn::testing::simError(164, "NSPOSIXErrorDomain")); });
  };
  {
    auto error = thrown<vnp::fnd::Error>([&] { runTask(foreign.simulator->power()->shutdown()); });
    EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
  }
}

TEST(SimulatorPowerCommandsTests, ACreatingSimulatorThatSettlesIsNotErased) {
  LifecycleFixture fixture(0);
  auto device = fixture.device;
  // The change comes 300 milliseconds into the wait, well before its limit. The simulator is then
  // found shut down, so neither a shutdown nor an erase is needed.
  vnp::dispatch::Queue("test").asyncAfter(std::chrono::milliseconds(300), [device] { device->changeState(1); });
  runTask(fixture.simulator->power()->shutdown());
  EXPECT_EQ(device->eraseCalls, 0);
  EXPECT_EQ(device->shutdownCalls, 0);
}

// The simulator is taken by value, so the coroutine frame owns it for as long as the shutdown is
// suspended. What power() returns lasts until the co_await is over, as it belongs to the same
// expression.
Task<void> cancelledShutdown(std::shared_ptr<Simulator> simulator) { co_await simulator->power()->shutdown(); }

TEST(SimulatorPowerCommandsTests, ACancelledWaitForACreatingSimulatorErasesNothing) {
  LifecycleFixture fixture(0);
  Strand strand;
  TaskHandle<void> shutdown = spawn(strand, cancelledShutdown(fixture.simulator));
  // Cancels while the device is still creating. The lambda holds its own copy of the handle.
  vnp::dispatch::Queue("test").asyncAfter(std::chrono::milliseconds(300), [shutdown] { shutdown.cancel(); });
  // The cancellation comes out as an error. It must not be taken for a wait that ran out, since
  // that one ends in an erase, as the next test shows.
  EXPECT_THROW(runTask(shutdown.value()), std::system_error);
  EXPECT_EQ(fixture.device->eraseCalls, 0);
}

TEST(SimulatorPowerCommandsTests, ACreatingSimulatorThatNeverSettlesIsErased) {
  LifecycleFixture fixture(0);
  // Built directly to set a wait limit of 0.5 seconds, which keeps the test short. The state stays
  // at 0, so the limit passes and the device is erased once.
  runTask(SimulatorPowerCommands(fixture.simulator, 0.5).shutdown());
  EXPECT_EQ(fixture.device->eraseCalls, 1);
  EXPECT_TRUE(fixture.logged("Erasing Simulator " + fixture.simulator->udid()));
}

TEST(SimulatorPowerCommandsTests, RebootDoesNotBootAfterAFailedShutdown) {
  LifecycleFixture fixture(3);
  // The shutdown fails without changing the state. Reboot passes the error on, and the empty
  // bootOptions shows that it stopped there.
  fixture.device->onShutdown = [](vnp::dispatch::Queue queue, vnp::cs::Completion done) {
    queue.async([done] { done(vn::testing::simError(5)); });
  };
  EXPECT_THROW(runTask(fixture.simulator->power()->reboot()), vnp::fnd::Error);
  EXPECT_TRUE(fixture.device->bootOptions.empty());

  LifecycleFixture healthy(3);
  // One terminal status is enough to end a wait for the boot at its first read.
  healthy.device->bootStatuses = {std::make_shared<FakeBootInfo>(vnp::cs::kSimDeviceBootInfoStatusFinished, 1, true)};
  runTask(healthy.simulator->power()->reboot());
  EXPECT_EQ(healthy.device->bootOptions.size(), 1u);
  EXPECT_EQ(healthy.simulator->state(), TargetState::booted);
}

TEST(SimulatorPowerCommandsTests, EraseShutsDownFirstAndLogsAroundTheErase) {
  LifecycleFixture fixture(3);
  // Starting from booted, one erase takes both device calls: a shutdown and the erase itself. The
  // two log lines show that the erase was announced and then completed.
  runTask(fixture.simulator->erase());
  EXPECT_EQ(fixture.device->shutdownCalls, 1);
  EXPECT_EQ(fixture.device->eraseCalls, 1);
  EXPECT_TRUE(fixture.logged("Erasing " + fixture.simulator->description()));
  EXPECT_TRUE(fixture.logged("Erased " + fixture.simulator->description()));
}

}  // namespace
