// The preferences' device calls on the in-process fake device: what each setting asks of the
// device, the order of a notification state and its post, and device values outside the tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using vn::testing::thrown;

// Applies settings to a simulator backed by a fake device and compares the calls that device
// logged, each written as its selector followed by the arguments. Reading goes the other way: a
// test sets the fake's fields and expects the setting's text, or an error for a number with no
// text. The simulator and the tests share one device object, so a change to device_ is seen by the
// next command.
class PreferencesDeviceCalls : public ::testing::Test {
 protected:
  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>("Preferred Phone", 3);
  std::shared_ptr<Simulator> simulator_ =
      Simulator::fromSimDevice(device_, nullptr, SimulatorHIDEventLogging::redacted, {});
};

TEST_F(PreferencesDeviceCalls, EachSettingIsItsDeviceCall) {
  // Slow animations is the one setting here that takes two calls: the state is set first and the
  // notification posted after it, so whoever hears the post finds the new state.
  const std::string slow = SimulatorPreferencesCommands::kSlowAnimationsNotification;
  const struct {
    SimulatorSetting setting;
    std::vector<std::string> calls;
  } cases[] = {
      {SimulatorSetting::appearance(SimulatorAppearance::dark), {"setUIInterfaceStyle:error: 2"}},
      {SimulatorSetting::appearance(SimulatorAppearance::light), {"setUIInterfaceStyle:error: 1"}},
      {SimulatorSetting::contentSize(SimulatorContentSizeCategory::accessibilityExtraExtraExtraLarge),
       {"setContentSizeCategory:error: 12"}},
      {SimulatorSetting::increaseContrast(true), {"setIncreaseContrastEnabled:error: 1"}},
      {SimulatorSetting::hardwareKeyboard(false), {"setHardwareKeyboardEnabled:keyboardType:error: 0 0"}},
      {SimulatorSetting::slowAnimations(true),
       {"darwinNotificationSetState:name:error: 1 " + slow, "postDarwinNotification:error: " + slow}},
      {SimulatorSetting::slowAnimations(false),
       {"darwinNotificationSetState:name:error: 0 " + slow, "postDarwinNotification:error: " + slow}},
  };
  // Number of log entries already checked. The log is never cleared, so each row compares only the
  // tail beyond this point: the five single-call rows bring it to 5, and the two slow-animation
  // rows to 7 and then 9.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    runTask(preferences(simulator_).apply(c.setting));
    const auto calls = device_->settingsCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(seen), calls.end()), c.calls);
    seen = calls.size();
  }
}

TEST_F(PreferencesDeviceCalls, ARefusedStateIsNotPosted) {
  // Refuses the first of the two slow-animation calls, which must end the command before the post.
  device_->refusing = "darwinNotificationSetState:name:error:";
  const auto error =
      thrown<vnp::fnd::Error>([&] { runTask(preferences(simulator_).apply(SimulatorSetting::slowAnimations(true))); });
  EXPECT_EQ(error.code(), vnp::cs::kSimErrorIncorrectState);
  // The single entry is the refused state call itself, since the fake logs a call even when it
  // refuses it. A second entry would be the post.
  EXPECT_EQ(device_->settingsCalls().size(), 1u);
}

TEST_F(PreferencesDeviceCalls, DeviceValuesReadAsSettingTextsOrFail) {
  auto value = [&](const char* name) { return runTask(preferences(simulator_).currentSettingValue(name, {})); };
  auto failure = [&](const char* name) {
    return thrown<SimulatorPreferencesError>([&] { value(name); }).description();
  };
  // The fake's initial values, before the test sets any field.
  EXPECT_EQ(value("appearance"), "light");
  EXPECT_EQ(value("content-size"), "large");
  EXPECT_EQ(value("increase-contrast"), "disabled");
  // Appearance and content size read back with the numbers used to set them, 2 for dark and 12 for
  // the largest size. Increase Contrast does not: it is switched on with 1 but reads as enabled
  // from mode 2.
  device_->interfaceStyle = 2;
  device_->contentSize = 12;
  device_->increaseContrastMode = 2;
  EXPECT_EQ(value("appearance"), "dark");
  EXPECT_EQ(value("content-size"), "accessibility-extra-extra-extra-large");
  EXPECT_EQ(value("increase-contrast"), "enabled");

  // 3 and 13 come right after the last values used above. Mode 0 must fail as well and not pass
  // for disabled, although 0 would look like a natural "off".
  device_->interfaceStyle = 3;
  device_->contentSize = 13;
  device_->increaseContrastMode = 0;
  EXPECT_EQ(failure("appearance"), "The simulator returned an unknown appearance value: 3");
  EXPECT_EQ(failure("content-size"), "The simulator returned an unknown content size category: 13");
  EXPECT_EQ(failure("increase-contrast"), "The simulator returned an unknown Increase Contrast mode: 0");
}

}  // namespace
