#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VnSimulatorControl/Commands/SimulatorLifecycleCommands.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSetError.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

SimulatorControlConfiguration configurationFor(const std::string& setPath) {
  return SimulatorControlConfiguration(setPath, nullptr, SimulatorHIDEventLogging::redacted);
}

TEST(SimulatorLifecycleEndToEnd, BootShutdownEraseAndDeleteADeviceMadeByAnotherProcess) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const std::string udid = devices.create("e2e phone");
  ASSERT_FALSE(udid.empty());

  SimulatorControlBootstrap bootstrap(configurationFor(devices.path()));
  std::shared_ptr<Simulator> simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);
  EXPECT_EQ(simulator->state(), TargetState::shutdown);
  EXPECT_EQ(simulator->name(), "e2e phone");
  EXPECT_EQ(simulator->configuration().device.model.rawValue, "Test Phone");
  EXPECT_EQ(simulator->customDeviceSetPath(), devices.path());

  runTask(SimulatorLifecycleCommands(simulator).boot(SimulatorBootConfiguration::defaultConfiguration()));
  EXPECT_EQ(simulator->state(), TargetState::booted);
  EXPECT_EQ(devices.listedState(udid), "Booted");
  EXPECT_EQ(devices.liveRuntimes().size(), 1u);

  runTask(simulator->power()->shutdown());
  EXPECT_EQ(devices.listedState(udid), "Shutdown");
  EXPECT_TRUE(devices.liveRuntimes().empty());

  // The data directory starts afresh after an erase.
  const std::string marker = *simulator->dataDirectory() + "/marker";
  std::filesystem::create_directories(*simulator->dataDirectory());
  { std::ofstream(marker) << "x"; }
  runTask(simulator->erase());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(simulator->state(), TargetState::shutdown);

  runTask(bootstrap.set()->deleteSimulator(simulator));
  EXPECT_EQ(bootstrap.set()->simulator(udid), nullptr);
  EXPECT_EQ(devices.listedState(udid), "");
  EXPECT_TRUE(devices.liveRuntimes().empty());
}

TEST(SimulatorLifecycleEndToEnd, AStateChangeMadeElsewhereEndsAWaitToLeaveTheState) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const std::string udid = devices.create("watched");
  SimulatorControlBootstrap bootstrap(configurationFor(devices.path()));
  std::shared_ptr<Simulator> simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);

  devices.boot(udid);
  // Booted by another process: the wait sees the device has left Shutdown already or hears of it.
  runTask(simulator->lifecycle()->resolveLeavesState(TargetState::shutdown));
  runTask(simulator->lifecycle()->resolveState(TargetState::booted));
  runTask(bootstrap.set()->shutdown(simulator));
  EXPECT_EQ(devices.listedState(udid), "Shutdown");
}

TEST(SimulatorLifecycleEndToEnd, CreatesAndDeletesThroughTheLibrary) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  SimulatorControlBootstrap bootstrap(configurationFor(devices.path()));
  std::shared_ptr<Simulator> created = runTask(
      bootstrap.set()->createSimulator({SimulatorSelector::name("Test Phone"), SimulatorSelector::name("iOS 17.5")}));
  EXPECT_EQ(created->state(), TargetState::shutdown);
  EXPECT_EQ(created->name(), "Test Phone");
  EXPECT_EQ(created->osVersion().name.rawValue, "iOS 17.5");
  EXPECT_EQ(devices.listedState(created->udid()), "Shutdown");

  // Without a runtime named, the newest one that supports the device type is taken.
  std::shared_ptr<Simulator> newest =
      runTask(bootstrap.set()->createSimulator({SimulatorSelector::name("Test Phone"), std::nullopt}));
  EXPECT_EQ(newest->osVersion().name.rawValue, "iOS 18.2");

  runTask(bootstrap.set()->deleteAll());
  EXPECT_TRUE(bootstrap.set()->allSimulators().empty());
}

TEST(SimulatorLifecycleEndToEnd, ASetBelowAFileCannotBeOpened) {
  DeviceSetFixture devices;
  { std::ofstream(devices.path() + "/file") << "x"; }
  {
    auto error = thrown<SimulatorServiceContextError>(
        [&] { SimulatorControlBootstrap bootstrap(configurationFor(devices.path() + "/file/set")); });
    EXPECT_TRUE(std::holds_alternative<SimulatorServiceContextError::DeviceSetDirectoryCreationFailed>(error.value()));
  }
}

}  // namespace
