// Orientation commands on booted stand-in devices: written through the device's orientation
// route, read back from the guest's motion state or, without one, from the device-control service.
#include <gtest/gtest.h>

#include <filesystem>

#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorControl/HID/SimulatorOrientationWrite.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorOrientationCommands.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::GuestFixture;
using vn::testing::runTask;
using vn::testing::thrown;

// A test boots a device of a chosen runtime, turns it either from outside through vnsim or with
// the orientation commands, and checks what the commands read back. The runtime decides where a
// reading comes from: on iOS 18.2 the guest is run, on iOS 17.5 the device-control service answers
// and no guest starts. bootedSimulator must come first in a test, because the other helpers need
// the device it creates.
class OrientationEndToEnd : public ::testing::Test {
 protected:
  // Stores the identifier and the bootstrap in the fixture and returns only the simulator, so the
  // bootstrap lives until the test ends.
  std::shared_ptr<Simulator> bootedSimulator(const std::string& runtime) {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("turning phone", "Test Phone", runtime);
    devices_.boot(udid_);
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    return bootstrap_->set()->simulator(udid_);
  }

  std::string dataDirectory(const Simulator& simulator) {
    return std::filesystem::canonical(*simulator.dataDirectory()).string();
  }

  // Turns the device without using the code under test, so a later reading cannot simply echo a
  // value that the commands wrote.
  void turnDevice(const std::string& orientation) {
    EXPECT_EQ(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "orientation", orientation}).status, 0);
  }

  GuestFixture guest_;
  DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
};

TEST_F(OrientationEndToEnd, TheGuestReadsTheDevicesOrientation) {
  auto simulator = bootedSimulator("iOS 18.2");
  auto commands = orientation(simulator);
  EXPECT_EQ(runTask(commands->current()), SimulatorDeviceOrientation::portrait);
  turnDevice("landscapeLeft");
  // The same commands object gives a new answer after the turn, so readings are not kept between
  // calls.
  EXPECT_EQ(runTask(commands->current()), SimulatorDeviceOrientation::landscapeLeft);
  EXPECT_EQ(GuestFixture::journal(dataDirectory(*simulator)).back()["argv"],
            nlohmann::json::array({"orientation", "get"}));

  // Noise on stderr does not spoil the answer; a number outside the table or text that is no
  // answer fail with their own errors.
  GuestFixture::writeFaults(dataDirectory(*simulator), {{"stderrText", "motion warming up\n"}});
  EXPECT_EQ(runTask(commands->current()), SimulatorDeviceOrientation::landscapeLeft);
  // The answer is well-formed JSON, but 7 is not a known orientation, so decoding succeeds and the
  // lookup fails. The text "x" further down already fails as JSON, with a different error type.
  GuestFixture::writeFaults(dataDirectory(*simulator), {{"orientationAnswer", R"({"orientation":7})"}});
  EXPECT_NE(errorText(vn::testing::thrownError([&] {
              runTask(commands->current());
            })).find("Unrecognized device orientation: 7"),
            std::string::npos);
  GuestFixture::writeFaults(dataDirectory(*simulator), {{"orientationAnswer", "x"}});
  thrown<JSONDecodingError>([&] { runTask(commands->current()); });
}

TEST_F(OrientationEndToEnd, SettingTurnsTheDeviceAndConfirmingWaitsForIt) {
  auto simulator = bootedSimulator("iOS 18.2");
  auto commands = orientation(simulator);
  // Face up is an orientation value but not one that can be written. The reading afterwards is
  // still portrait, so the refused command left the device as it was.
  EXPECT_TRUE(thrown<SimulatorOrientationError>([&] {
                runTask(commands->set(SimulatorDeviceOrientation::faceUp));
              }).is<SimulatorOrientationError::Unwritable>());
  EXPECT_EQ(runTask(commands->current()), SimulatorDeviceOrientation::portrait);

  // With a time limit, set waits and returns how the turn ended along with the displays involved.
  // The ten seconds are an upper bound, not a fixed delay.
  const auto settled = runTask(commands->set(SimulatorDeviceOrientation::landscapeRight, std::chrono::seconds(10)));
  EXPECT_TRUE(settled.phase.isSettled());
  EXPECT_FALSE(settled.displays.empty());
  EXPECT_EQ(runTask(commands->current()), SimulatorDeviceOrientation::landscapeRight);

  runTask(commands->set(SimulatorDeviceOrientation::portrait));
  // This set was given no time limit, yet the reading that follows it already shows the new
  // orientation.
  EXPECT_EQ(runTask(commands->current()), SimulatorDeviceOrientation::portrait);
}

TEST_F(OrientationEndToEnd, WithoutMotionStateTheDeviceControlServiceAnswers) {
  auto simulator = bootedSimulator("iOS 17.5");
  turnDevice("landscapeRight");
  EXPECT_EQ(runTask(orientation(simulator)->current()), SimulatorDeviceOrientation::landscapeRight);
  // The empty journal is the proof of the route: the right answer was given without a single guest
  // run.
  EXPECT_TRUE(GuestFixture::journal(dataDirectory(*simulator)).empty());
}

}  // namespace
