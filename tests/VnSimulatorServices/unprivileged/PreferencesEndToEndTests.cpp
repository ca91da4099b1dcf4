// Settings applied to a booted stand-in device through its device calls and its defaults tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

// A stand-in phone of a set of its own, booted unless asked otherwise, and its simulator.
struct PreferencesPhone {
  // The main queue is served before the device is touched, and the simulator is looked up only
  // after the device exists. A failed lookup leaves the pointer null, which most tests assert
  // before going on.
  explicit PreferencesPhone(const std::string& name, bool booted = true) {
    vn::testing::serveMainQueue();
    udid = devices.create(name);
    if (booted) devices.boot(udid);
    bootstrap.emplace(SimulatorControlConfiguration(devices.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator = bootstrap->set()->simulator(udid);
  }

  // Declared first and so destroyed last: the simulator and the bootstrap are released while their
  // device set still exists.
  DeviceSetFixture devices;
  std::string udid;
  std::optional<SimulatorControlBootstrap> bootstrap;
  std::shared_ptr<Simulator> simulator;
};

TEST(PreferencesEndToEnd, KeyboardAndAppearanceReachTheDeviceAsItsCalls) {
  PreferencesPhone phone("preferred phone");
  auto simulator = phone.simulator;
  ASSERT_NE(simulator, nullptr);
  // Fetches the device's own record of the calls it received, one JSON object to a line and in
  // order of arrival.
  auto calls = [&] { return DeviceSetFixture::vnsim({"ctl", phone.devices.path(), phone.udid, "calls"}).output; };

  runTask(preferences(simulator).apply(SimulatorSetting::hardwareKeyboard(false)));
  runTask(preferences(simulator).apply(SimulatorSetting::appearance(SimulatorAppearance::dark)));
  // Reading the appearance is a device call as well, so it adds the third line to the record
  // below.
  EXPECT_EQ(runTask(preferences(simulator).currentAppearance()), SimulatorAppearance::dark);
  // The whole record is compared, so an extra call or a different order would fail. Keyboard off
  // is sent as 0, and dark is sent and read back as 2.
  EXPECT_EQ(calls(),
            "{\"arguments\":[\"0\",\"0\"],\"result\":\"ok\",\"selector\":\"setHardwareKeyboardEnabled:keyboardType:"
            "error:\"}\n"
            "{\"arguments\":[\"2\"],\"result\":\"ok\",\"selector\":\"setUIInterfaceStyle:error:\"}\n"
            "{\"arguments\":[],\"result\":\"2\",\"selector\":\"currentUIInterfaceStyle\"}\n");

  // Turning the keyboard on writes the keyboard preference before the call.
  EXPECT_EQ(DeviceSetFixture::vnsim({"ctl", phone.devices.path(), phone.udid, "calls-clear"}).status, 0);
  runTask(preferences(simulator).apply(SimulatorSetting::hardwareKeyboard(true)));
  // The preference is read back through the simulator, independently of the call record that is
  // searched next.
  EXPECT_EQ(runTask(preferences(simulator).currentPreference(SimulatorPreferencesCommands::kAutomaticMinimizationKey,
                                                             SimulatorPreferencesCommands::kKeyboardPreferencesDomain)),
            "1");
  // Keyboard on is sent as 1, with the same second argument as before. Only this fragment is
  // looked for, so other calls in the record do not matter.
  EXPECT_NE(calls().find("\"arguments\":[\"1\",\"0\"]"), std::string::npos);

  // The device refuses a style it does not know, with its own error.
  vnp::fnd::ErrorRef error;
  // Calls the device directly, bypassing the preferences commands, so that a number outside the
  // two known styles can be passed. Failure shows in two ways: a false result and an error filled
  // in through the pointer.
  EXPECT_FALSE(simulator->device()->setUIInterfaceStyle(3, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "The interface style 3 is not 1 (light) or 2 (dark)");
}

TEST(PreferencesEndToEnd, TheLocaleIsWrittenAsTextAndPasswordAutoFillAsABoolean) {
  PreferencesPhone phone("localised phone");
  auto simulator = phone.simulator;
  ASSERT_NE(simulator, nullptr);
  // Reads a preference with no domain given, unlike the keyboard preference above, which names
  // one.
  auto global = [&](const std::string& name) {
    return runTask(preferences(simulator).currentPreference(name, std::nullopt));
  };

  runTask(preferences(simulator).apply(SimulatorSetting::locale("fr_FR")));
  EXPECT_EQ(global("AppleLocale"), "fr_FR");
  // A boolean reads back as 0 or 1; the text "false" would read back as itself.
  runTask(preferences(simulator).apply(SimulatorSetting::autoFillPasswords(false)));
  // Reading 0 shows that a real boolean was stored. The value is then switched to true, so the
  // second write must replace the first and read back as 1.
  EXPECT_EQ(global("AutoFillPasswords"), "0");
  runTask(preferences(simulator).apply(SimulatorSetting::autoFillPasswords(true)));
  EXPECT_EQ(global("AutoFillPasswords"), "1");
}

TEST(PreferencesEndToEnd, ADeviceThatIsNotBootedFailsTheCall) {
  // The device exists but is left shut down, so the simulator is still found and only the call
  // made through it can fail.
  PreferencesPhone phone("idle phone", false);
  auto simulator = phone.simulator;
  ASSERT_NE(simulator, nullptr);
  // The error raised inside the task reaches the caller through runTask with its own type.
  EXPECT_THROW(runTask(preferences(simulator).apply(SimulatorSetting::appearance(SimulatorAppearance::dark))),
               vnp::fnd::Error);
}

TEST(PreferencesEndToEnd, SlowAnimationsSetTheNotificationStateThenPostIt) {
  PreferencesPhone phone("slow phone");
  auto simulator = phone.simulator;
  const std::string name = SimulatorPreferencesCommands::kSlowAnimationsNotification;
  // Asks the device for the state stored under the notification's name; the tool ends its answer
  // with a newline, which the expected text includes.
  auto state = [&] { return DeviceSetFixture::vnsim({"ctl", phone.devices.path(), phone.udid, "state", name}).output; };

  runTask(preferences(simulator).apply(SimulatorSetting::slowAnimations(true)));
  EXPECT_EQ(state(), "1\n");
  // The record must hold one call with both the state and the name. Only that line is searched
  // for, so other calls may stand beside it.
  EXPECT_NE(DeviceSetFixture::vnsim({"ctl", phone.devices.path(), phone.udid, "calls"})
                .output.find(R"({"arguments":["1",")" + name +
                             R"("],"result":"ok","selector":"darwinNotificationSetState:name:error:"})"),
            std::string::npos);
  // Turning the setting off writes an explicit 0 over the earlier 1.
  runTask(preferences(simulator).apply(SimulatorSetting::slowAnimations(false)));
  EXPECT_EQ(state(), "0\n");
  EXPECT_EQ(runTask(preferences(simulator).currentSettingValue("slow-animations", std::nullopt)), "");
}

// The stream is taken as a shared pointer by value. The coroutine keeps its own copy while it is
// suspended, so the stream cannot be destroyed in the middle of a wait.
Task<std::optional<SimulatorAppearance>> nextAppearance(std::shared_ptr<BufferedStream<SimulatorAppearance>> changes) {
  co_return co_await changes->next();
}

TEST(PreferencesEndToEnd, AppearanceChangesStartWithTheCurrentValueAndFollowEachChange) {
  PreferencesPhone phone("changing phone");
  auto simulator = phone.simulator;
  // Held by a shared pointer so that each read below can run as a task of its own on the same
  // stream.
  auto changes =
      std::make_shared<BufferedStream<SimulatorAppearance>>(runTask(preferences(simulator).appearanceChanges()));
  // The current value arrives without a change having been made. It is read before the dark
  // setting is applied, so the next read can only be that change.
  EXPECT_EQ(runTask(nextAppearance(changes)), SimulatorAppearance::light);
  runTask(preferences(simulator).apply(SimulatorSetting::appearance(SimulatorAppearance::dark)));
  EXPECT_EQ(runTask(nextAppearance(changes)), SimulatorAppearance::dark);
  // The device's own dump confirms the change on the device side, independently of the stream.
  const auto dump =
      nlohmann::json::parse(DeviceSetFixture::vnsim({"ctl", phone.devices.path(), phone.udid, "dump"}).output);
  EXPECT_EQ(dump["screen"]["dark"], true) << dump.dump();
}

}  // namespace
