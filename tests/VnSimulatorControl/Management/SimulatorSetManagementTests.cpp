/*
 * Creates, clones and deletes simulators through a SimulatorSet whose devices live in a fake
 * device set. Each test starts from a fixture with two device types and two runtimes, and replaces
 * the fake's onCreate where the framework has to misbehave or answer late. The results are then
 * checked on both sides: in the simulator or error that the task gives, and in the devices and
 * call counts that the fake keeps. Several tests use a second device set to show which of the two
 * was changed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Management/SimulatorSetError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeCoreSimulator;
using vn::testing::FakeDevice;
using vn::testing::FakeDeviceSet;
using vn::testing::FakeDeviceType;
using vn::testing::FakeRuntime;
using vn::testing::runTask;
using vn::testing::thrown;

// The types and runtimes are filled in before the set is made. The older runtime comes first in
// the list, so taking the first entry would not pass for taking the newest.
struct SetManagementFixture {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  std::shared_ptr<FakeDeviceSet> deviceSet = std::make_shared<FakeDeviceSet>();
  std::shared_ptr<SimulatorSet> set;

  SetManagementFixture() {
    vn::testing::serveMainQueue();
    // Resolved before any coroutine asks, as a program's main does.
    (void)XcodeConfiguration::developerDirectory();
    fake.context->types = {std::make_shared<FakeDeviceType>("type.phone", "Phone"),
                           std::make_shared<FakeDeviceType>("type.pad", std::nullopt, 2)};
    fake.context->runtimes = {std::make_shared<FakeRuntime>("rt.17", "iOS 17.5", "17.5", "21F79"),
                              std::make_shared<FakeRuntime>("rt.18", "iOS 18.2", "18.2", "22C150")};
    set = makeSet(deviceSet);
  }

  // Static, so that a test can also wrap a second device set, as the cloning test does for its
  // destination.
  static std::shared_ptr<SimulatorSet> makeSet(std::shared_ptr<FakeDeviceSet> deviceSet) {
    return SimulatorSet::make(
        SimulatorControlConfiguration(deviceSet->path_, nullptr, SimulatorHIDEventLogging::redacted, {},
                                      FakeCoreSimulator::install().frameworks),
        std::move(deviceSet), nullptr, nullptr);
  }
};

// Runs the task to its end and gives the SimulatorSetError it fails with. The task is moved in, so
// a caller cannot use it again.
SimulatorSetError failureOf(Task<std::shared_ptr<Simulator>> task) {
  return thrown<SimulatorSetError>([&] { runTask(std::move(task)); });
}

TEST(SimulatorSetManagementTests, CreatesWithTheNewestRuntimeAndTheTypesName) {
  SetManagementFixture fixture;
  auto simulator = runTask(fixture.set->createSimulator({SimulatorSelector::name("Phone"), std::nullopt}));
  EXPECT_EQ(simulator->configuration().runtimeIdentifier, "rt.18");
  EXPECT_EQ(simulator->name(), "Phone");
  EXPECT_EQ(simulator->state(), TargetState::shutdown);
  // Looking the simulator up gives the same object that the creation returned, not a second one
  // for the same device.
  EXPECT_EQ(fixture.set->simulator(simulator->udid()), simulator);

  // A type without a name is named by its identifier.
  auto pad = runTask(fixture.set->createSimulator({SimulatorSelector::identifier("type.pad"), std::nullopt}));
  EXPECT_EQ(pad->name(), "type.pad");
}

TEST(SimulatorSetManagementTests, AnUnresolvableRequestNamesTheResolversFailure) {
  SetManagementFixture fixture;
  auto error =
      failureOf(fixture.set->createSimulator({SimulatorSelector::name("Phone"), SimulatorSelector::name("iOS 9")}));
  EXPECT_TRUE(std::holds_alternative<SimulatorSetError::DeviceTypeOrRuntimeUnavailable>(error.value()));
  // The resolver's error is kept as an exception pointer, and rethrowing it shows that its type
  // has survived the wrapping.
  EXPECT_NO_THROW(thrown<SimulatorConfigurationError>([&] { std::rethrow_exception(error.underlying()); }));
  const std::string text = error.description();
  EXPECT_TRUE(text.starts_with("Could not obtain DeviceType or SimRuntime for Configuration "));
  EXPECT_NE(text.find(": Could not obtain matching SimRuntime, no matches. Available Runtimes ["), std::string::npos);
}

TEST(SimulatorSetManagementTests, ACompletionWithNeitherDeviceNorErrorFails) {
  SetManagementFixture fixture;
  // The completion takes the error first and the device second. With both null there is neither a
  // device to use nor a reason to pass on, and the creation has to fail by itself.
  fixture.deviceSet->onCreate = [](vnp::dispatch::Queue queue, vnp::cs::DeviceCompletion done) {
    queue.async([done] { done(nullptr, nullptr); });
  };
  EXPECT_TRUE(std::holds_alternative<SimulatorSetError::DeviceCreationFailed>(
      failureOf(fixture.set->createSimulator({SimulatorSelector::name("Phone"), std::nullopt})).value()));
}

TEST(SimulatorSetManagementTests, ACreationThatFailsAfterTheDeviceExistsRemovesIt) {
  SetManagementFixture fixture;
  auto deviceSet = fixture.deviceSet;
  std::shared_ptr<FakeDevice> made;
  // `made` is captured by reference so that the test can look at the device afterwards. The device
  // starts in state 3, booted, so the creation has to shut it down and meets the refusal.
  deviceSet->onCreate = [deviceSet, &made](vnp::dispatch::Queue queue, vnp::cs::DeviceCompletion done) {
    // A device whose shutdown the framework refuses.
    made = deviceSet->add(std::make_shared<FakeDevice>("Phone", 3));
    made->onShutdown = [](vnp::dispatch::Queue queue, vnp::cs::Completion completion) {
      queue.async([completion] { completion(vn::testing::simError(11)); });
    };
    // The queued block holds its own pointer to the device and does not go through the reference.
    queue.async([done, device = made] { done(nullptr, device); });
  };
  auto error = failureOf(fixture.set->createSimulator({SimulatorSelector::name("Phone"), std::nullopt}));
  EXPECT_TRUE(std::holds_alternative<SimulatorSetError::ShutdownAfterCreateFailed>(error.value()));
  // The framework's refusal travels as the error it is.
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { std::rethrow_exception(error.underlying()); }).code(), 11);
  EXPECT_EQ(error.description(),
            "Could not get newly-created simulator into a shutdown state: The operation couldn’t be completed. "
            "(com.apple.CoreSimulator.SimError error 11.)");
  // The device was already in the set when the shutdown failed, so it has to be deleted once, and
  // the caller still gets the shutdown error.
  EXPECT_EQ(deviceSet->deleteCalls, 1);
  EXPECT_FALSE(deviceSet->contains(made->UDID()));
}

TEST(SimulatorSetManagementTests, ACreationCancelledWhileTheDeviceIsMadeRemovesIt) {
  SetManagementFixture fixture;
  auto deviceSet = fixture.deviceSet;
  std::promise<vnp::cs::DeviceCompletion> asked;
  // The fake keeps the completion and does not answer. Waiting for it below proves that the
  // request has reached the framework, so the cancellation falls between the request and its
  // answer.
  deviceSet->onCreate = [&asked](vnp::dispatch::Queue, vnp::cs::DeviceCompletion done) { asked.set_value(done); };
  Strand strand;
  auto creation = vn::spawn(strand, fixture.set->createSimulator({SimulatorSelector::name("Phone"), std::nullopt}));
  vnp::cs::DeviceCompletion done = asked.get_future().get();
  creation.cancel();
  // The framework finishes making the device after the caller has given up.
  vn::testing::settle(strand);
  auto made = deviceSet->add(std::make_shared<FakeDevice>("Phone", 1));
  // The late answer is a success, yet the caller has gone and nobody would own the device. The
  // deletion must be over when the creation's failure arrives, because the count is checked right
  // after it.
  done(nullptr, made);
  EXPECT_ANY_THROW(runTask(creation.value()));
  EXPECT_EQ(deviceSet->deleteCalls, 1);
  EXPECT_FALSE(deviceSet->contains(made->UDID()));
}

TEST(SimulatorSetManagementTests, ClonesIntoTheDestinationSet) {
  SetManagementFixture fixture;
  auto source = Simulator::fromSimDevice(fixture.deviceSet->add(std::make_shared<FakeDevice>("Original", 1)), nullptr,
                                         SimulatorHIDEventLogging::redacted, {});
  auto destinationDevices = std::make_shared<FakeDeviceSet>("/sets/other");
  auto destination = SetManagementFixture::makeSet(destinationDevices);
  // The clone takes the source's name but has a UDID of its own. It is found only through the
  // destination, so the set that was asked to clone does not list it.
  auto clone = runTask(fixture.set->cloneSimulator(source, destination));
  EXPECT_EQ(clone->name(), "Original");
  EXPECT_NE(clone->udid(), source->udid());
  EXPECT_EQ(destination->simulator(clone->udid()), clone);
  EXPECT_EQ(fixture.set->simulator(clone->udid()), nullptr);
}

TEST(SimulatorSetManagementTests, DeletesFromTheDevicesOwnSetAndRemovesItsLogs) {
  SetManagementFixture fixture;
  vn::testing::ScratchDirectory home("vn-home");
  // Set before the log directory is asked for, so that the logs made and deleted here lie under
  // the scratch home.
  vn::testing::ScopedEnvironment homeVariable("HOME", home.path().c_str());

  // The device belongs to a different set from the one asked to delete it. The counts show that
  // the deletion goes to the device's own set and leaves the fixture's alone.
  auto elsewhere = std::make_shared<FakeDeviceSet>("/sets/elsewhere");
  auto device = elsewhere->add(std::make_shared<FakeDevice>("Phone", 3));
  auto simulator = Simulator::fromSimDevice(device, nullptr, SimulatorHIDEventLogging::redacted, {});
  // The subdirectory makes the log directory non-empty, so removing it has to be recursive.
  std::filesystem::create_directories(simulator->coreSimulatorLogsDirectory() + "/sub");

  runTask(fixture.set->deleteSimulator(simulator));
  EXPECT_EQ(device->shutdownCalls, 1);
  EXPECT_EQ(elsewhere->deleteCalls, 1);
  EXPECT_EQ(fixture.deviceSet->deleteCalls, 0);
  EXPECT_FALSE(elsewhere->contains(device->UDID()));
  EXPECT_FALSE(std::filesystem::exists(simulator->coreSimulatorLogsDirectory()));

  // This device was never added to a set, so there is none to delete it from and the call is
  // refused.
  auto orphan =
      Simulator::fromSimDevice(std::make_shared<FakeDevice>(), nullptr, SimulatorHIDEventLogging::redacted, {});
  EXPECT_THROW(runTask(fixture.set->deleteSimulator(orphan)), SimulatorSetError);

  // The fixture's own set has no devices, and deleting all of them must then simply succeed.
  runTask(fixture.set->deleteAll());
}

}  // namespace
