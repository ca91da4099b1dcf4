// Applies the simulator settings to one simulator and reads them back, each through the channel
// the simulator offers for it: a device call, a preference written with the defaults tool, or a
// device-setting write through one run of the in-simulator guest, read back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/SimulatorSettingsEvent.h"
#include "VnSimulatorServices/Configuration/SimulatorSetting.h"

namespace vn {

class Simulator;

class SimulatorPreferencesCommands {
 public:
  static constexpr const char* kKeyboardPreferencesDomain = "com.apple.keyboard.preferences";
  static constexpr const char* kAutomaticMinimizationKey = "AutomaticMinimizationEnabled";
  static constexpr const char* kAppearanceNotification =
      "com.apple.UIKit.SystemUIServiceUserInterfaceStyleNotification";
  static constexpr const char* kContentSizeNotification = "ApplePreferredContentSizeCategoryChangedNotification";
  static constexpr const char* kSlowAnimationsNotification = "com.apple.UIKit.SimulatorSlowMotionAnimationState";

  explicit SimulatorPreferencesCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  const std::shared_ptr<Simulator>& simulator() const { return simulator_; }

  Task<void> apply(SimulatorSetting setting);
  Task<void> apply(SimulatorSettingResolution resolution);

  Task<std::string> currentPreference(std::string name, std::optional<std::string> domain);
  // The setting of that name as text ("enabled"/"disabled", an argument name, a preference);
  // names that are not settings, "hardware-keyboard" and "slow-animations" read the preference of
  // that very name in `domain`.
  Task<std::string> currentSettingValue(std::string name, std::optional<std::string> domain);

  // Device calls; a refused call fails with the device's error.
  Task<void> setHardwareKeyboardEnabled(bool enabled);
  Task<void> setAppearance(SimulatorAppearance appearance);
  Task<void> setContentSizeCategory(SimulatorContentSizeCategory category);
  // Sets the name's state (1 or 0), then posts it; nothing is posted when the state is refused.
  Task<void> setDarwinNotificationState(bool enabled, std::string name);
  Task<SimulatorAppearance> currentAppearance();
  Task<SimulatorContentSizeCategory> currentContentSizeCategory();
  Task<bool> currentIncreaseContrastEnabled();

  // The watched settings as the guest sees them: a snapshot at once and one per change, each on
  // a private guest of the stream's own; then at most one final event (unavailable, or the
  // source ended).
  BufferedStream<SimulatorSettingsEvent> settings();

  // The current value first, then one after each change the simulator announces; the stream
  // ends with the observation's failure or a value the device should not report. A failed
  // subscription fails the call.
  Task<BufferedStream<SimulatorAppearance>> appearanceChanges();
  Task<BufferedStream<SimulatorContentSizeCategory>> contentSizeChanges();

  // Guest-backed settings: one guest run writes and reads back; a different value read back
  // fails with accessibilitySettingsReadbackMismatch and is left as it is.
  Task<void> setAccessibilitySetting(SimulatorSettingKey key, bool enabled);
  Task<bool> currentAccessibilitySettingEnabled(SimulatorSettingKey key);

  // The guest's name of a guest-backed setting; absent for the others.
  static std::optional<std::string_view> guestSettingName(SimulatorSettingKey key);

 private:
  std::shared_ptr<Simulator> simulator_;
};

// The preferences commands of the simulator; a new value on each call.
SimulatorPreferencesCommands preferences(std::shared_ptr<Simulator> simulator);

}  // namespace vn
