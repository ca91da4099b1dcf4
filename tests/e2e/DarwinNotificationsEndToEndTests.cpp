// Darwin notifications of a booted stand-in device, posted from another process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VnControlCore/Management/TargetCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorDarwinNotificationObserver.h"
#include "VnSimulatorControl/Simulator/SimulatorNotificationObservationError.h"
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

constexpr const char* kName = "com.apple.UIKit.SystemUIServiceUserInterfaceStyleNotification";

TEST(DarwinNotificationsEndToEnd, PostsFromAnotherProcessTickAndCancellingUnregisters) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const std::string udid = devices.create("notified phone");
  devices.boot(udid);
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
  auto simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);
  auto observers = [&] {
    auto counted = DeviceSetFixture::vnsim({"ctl", devices.path(), udid, "observers", kName});
    return counted.output;
  };

  auto subscription = runTask(SimulatorDarwinNotificationObserver::subscribe(simulator, kName));
  EXPECT_EQ(observers(), "1\n");
  auto cancel = subscription.cancel;
  std::atomic<int> reads = 0;
  auto values = SimulatorDarwinNotificationObserver::values<int>(std::move(subscription),
                                                                 [&reads](bool) -> Task<int> { co_return reads++; });
  EXPECT_EQ(runTask(values.next()), 0);
  EXPECT_EQ(DeviceSetFixture::vnsim({"ctl", devices.path(), udid, "post", kName}).status, 0);
  EXPECT_EQ(runTask(values.next()), 1);

  cancel();
  EXPECT_TRUE(vn::testing::eventually([&] { return observers() == "0\n"; }));
}

TEST(DarwinNotificationsEndToEnd, ShuttingTheDeviceDownEndsTheChangesWithNotBooted) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const std::string udid = devices.create("notified phone");
  devices.boot(udid);
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
  auto simulator = bootstrap.set()->simulator(udid);
  auto subscription = runTask(SimulatorDarwinNotificationObserver::subscribe(simulator, kName));
  runTask(simulator->power()->shutdown());
  auto error = vn::testing::thrown<SimulatorNotificationObservationError>([&] {
    while (runTask(subscription.changes->next())) {
    }
  });
  EXPECT_EQ(error, SimulatorNotificationObservationError(SimulatorNotificationObservationError::NotBooted{}));
}

}  // namespace
