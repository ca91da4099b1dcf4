// A simulator's CoreDevice client against booted devices: the motion capabilities read through
// the device's lookup and its motion feature, and the runtimes and states that do not offer them.
#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceClient.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

constexpr const char* kMotion = "com.apple.coredevice.feature.monitormotion";

// The error the simulator's motion-capabilities read fails with, or none when it succeeds.
std::optional<SimulatorCoreDeviceError> motionFailure(const Simulator& simulator) {
  try {
    runTask(coreDeviceClient(simulator)->motionCapabilities());
  } catch (const SimulatorCoreDeviceError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(CoreDeviceClientEndToEnd, ReadsTheMotionCapabilitiesOfABootedDeviceAndMeetsTheUnsupportedPath) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const auto current = devices.create("current", "Test Phone", "iOS 18.2");
  const auto older = devices.create("older", "Test Phone", "iOS 17.5");
  const auto idle = devices.create("idle", "Test Phone", "iOS 18.2");
  devices.boot(current);
  devices.boot(older);
  SimulatorControlBootstrap bootstrap(
      SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));

  auto simulator = bootstrap.set()->simulator(current);
  ASSERT_NE(simulator, nullptr);
  auto client = coreDeviceClient(*simulator);
  EXPECT_EQ(coreDeviceClient(*simulator), client) << "one client per simulator";
  EXPECT_EQ(runTask(client->motionCapabilities()), (MotionCapabilities{false, true}));

  auto olderSimulator = bootstrap.set()->simulator(older);
  ASSERT_NE(olderSimulator, nullptr);
  EXPECT_EQ(motionFailure(*olderSimulator), SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{kMotion}))
      << "the runtime does not vend the motion feature";

  auto idleSimulator = bootstrap.set()->simulator(idle);
  ASSERT_NE(idleSimulator, nullptr);
  EXPECT_EQ(motionFailure(*idleSimulator), SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{
                                               std::string(kMotion) + ": the simulator is Shutdown, not booted"}));
}

}  // namespace
