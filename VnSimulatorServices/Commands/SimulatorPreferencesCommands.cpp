/*
 * Routes each simulator setting to the channel that can change or report it: blocking device calls
 * on a dedicated queue, the defaults tool, or a one-shot guest request. The apply overloads unpack
 * a resolution into a setting, then a setting into one write; currentSettingValue does the
 * reverse, from a name to text. The change streams reuse the same device reads as the one-time
 * getters, so both reject the same unexpected values. No setting is cached here: the simulator
 * pointer is the only state, and reads ask the simulator again.
 */
#include "VnSimulatorServices/Commands/SimulatorPreferencesCommands.h"

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnSimulatorControl/Commands/SimulatorDefaults.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorDarwinNotificationObserver.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/SimulatorSettingsPublisher.h"
#include "VnSimulatorServices/Commands/SimulatorPreferencesError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/AXBridgeOneshotTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeTransportsByScope.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"
#include "vnp/cs/SimError.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

namespace {

// Device calls wait for the device's answer: they run on a thread of their own, never on the pool.
const vnp::dispatch::DedicatedQueue& preferenceCallQueue() {
  // Built on first use and shared by all simulators in the process, so a slow device call for one
  // can delay those of another.
  static const vnp::dispatch::DedicatedQueue queue("com.quorvel.VnSimulatorServices.device-calls");
  return queue;
}

// Runs a device call that reports failure through an error object, and throws that error.
Task<void> deviceCall(std::function<bool(vnp::fnd::ErrorRef*)> call) {
  vnp::fnd::ErrorRef error;
  // The block writes to error by reference from another thread. This is sound because the local
  // lives in this coroutine's frame, which stays suspended until the block has finished.
  bool succeeded = co_await perform(preferenceCallQueue(), [call = std::move(call), &error] { return call(&error); });
  if (succeeded) co_return;
  // The result decides success, not the error object: an error filled in by a call that returned
  // true is ignored, and a false result without one still throws.
  if (error) throw *error;
  throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 1);
}

// The guest's setting name, or settingNotPreferenceBacked before anything is sent.
std::string guestNameOf(SimulatorSettingKey key) {
  if (auto name = SimulatorPreferencesCommands::guestSettingName(key)) return std::string(*name);
  throw SimulatorPreferencesError(SimulatorPreferencesError::SettingNotPreferenceBacked{std::string(rawValue(key))});
}

// Makes a new transport for each request. Reads and writes share this path because the reply
// carries the setting's enabled state in both cases, which is what lets a write be checked without
// a second request.
Task<bool> deviceSettingThroughGuest(std::shared_ptr<Simulator> simulator, BridgeAXRequest request) {
  auto transport = std::make_shared<AXBridgeOneshotTransport>(std::move(simulator));
  const AXBridgeReply reply = co_await transport->send(std::move(request));
  co_return AXDeviceSettingResponse::fromAnswer(reply.answer).enabled;
}

std::string enabledText(bool enabled) { return enabled ? "enabled" : "disabled"; }

// A free function taking the simulator by value, so that a change stream can call it without
// holding a commands object.
Task<SimulatorAppearance> appearanceOf(std::shared_ptr<Simulator> simulator) {
  auto device = simulator->device();
  std::int64_t value = co_await perform(preferenceCallQueue(), [device] { return device->currentUIInterfaceStyle(); });
  // A number with no matching appearance fails with that raw number instead of falling back to a
  // default.
  if (auto appearance = simulatorAppearance(value)) co_return *appearance;
  throw SimulatorPreferencesError(SimulatorPreferencesError::UnexpectedAppearance{value});
}

Task<SimulatorContentSizeCategory> contentSizeOf(std::shared_ptr<Simulator> simulator) {
  auto device = simulator->device();
  std::int64_t value =
      co_await perform(preferenceCallQueue(), [device] { return device->currentContentSizeCategory(); });
  if (auto category = simulatorContentSizeCategory(value)) co_return *category;
  throw SimulatorPreferencesError(SimulatorPreferencesError::UnexpectedContentSizeCategory{value});
}

}  // namespace

// Decides which settings are guest-backed, for guestNameOf and currentSettingValue alike. A key
// added here must also get a case in apply, or it can be read but its toggle is refused there.
std::optional<std::string_view> SimulatorPreferencesCommands::guestSettingName(SimulatorSettingKey key) {
  switch (key) {
    case SimulatorSettingKey::reduceMotion:
    case SimulatorSettingKey::reduceTransparency:
    case SimulatorSettingKey::buttonShapes:
    case SimulatorSettingKey::voiceOver:
      return rawValue(key);
    default:
      return std::nullopt;
  }
}

Task<void> SimulatorPreferencesCommands::setAccessibilitySetting(SimulatorSettingKey key, bool enabled) {
  // Resolved first, so a key without a guest name throws before a transport is created.
  const std::string name = guestNameOf(key);
  const bool reported =
      co_await deviceSettingThroughGuest(simulator_, BridgeAXRequest::deviceSettingWrite(name, enabled));
  // Compares the state in the guest's reply with the one asked for: asking for true and getting
  // false throws with the name, true and false.
  if (reported != enabled) {
    throw SimulatorPreferencesError(
        SimulatorPreferencesError::AccessibilitySettingsReadbackMismatch{name, enabled, reported});
  }
}

Task<bool> SimulatorPreferencesCommands::currentAccessibilitySettingEnabled(SimulatorSettingKey key) {
  const std::string name = guestNameOf(key);
  co_return co_await deviceSettingThroughGuest(simulator_, BridgeAXRequest::deviceSettingRead(name));
}

Task<bool> SimulatorPreferencesCommands::currentIncreaseContrastEnabled() {
  auto device = simulator_->device();
  std::int64_t mode =
      co_await perform(preferenceCallQueue(), [device] { return device->currentIncreaseContrastMode(); });
  // Only 1 (off) and 2 (on) are accepted; 0, for example, throws instead of passing for off.
  if (mode == 1) co_return false;
  if (mode == 2) co_return true;
  throw SimulatorPreferencesError(SimulatorPreferencesError::UnexpectedIncreaseContrastMode{mode});
}

Task<std::string> SimulatorPreferencesCommands::currentSettingValue(std::string name,
                                                                    std::optional<std::string> domain) {
  // An unknown name gives an empty optional, which equals none of the keys below, so it falls
  // through to the plain preference read at the end.
  const auto key = fromRawValue<SimulatorSettingKey>(name);
  if (key == SimulatorSettingKey::increaseContrast) {
    const bool enabled = co_await currentIncreaseContrastEnabled();
    co_return enabledText(enabled);
  }
  if (key && guestSettingName(*key)) {
    const bool enabled = co_await currentAccessibilitySettingEnabled(*key);
    co_return enabledText(enabled);
  }
  // The caller's domain is deliberately not passed for this setting or the locale: apply writes
  // both without a domain, and the read has to look in the same place.
  if (key == SimulatorSettingKey::autoFillPasswords) co_return co_await currentPreference("AutoFillPasswords", {});
  if (key == SimulatorSettingKey::locale) co_return co_await currentPreference("AppleLocale", {});
  if (key == SimulatorSettingKey::appearance) {
    // Returned as the argument name, not the device's number, so the text is in the form used for
    // naming the value as an argument.
    const SimulatorAppearance appearance = co_await currentAppearance();
    co_return std::string(argumentName(appearance));
  }
  if (key == SimulatorSettingKey::contentSize) {
    const SimulatorContentSizeCategory category = co_await currentContentSizeCategory();
    co_return std::string(argumentName(category));
  }
  co_return co_await currentPreference(std::move(name), std::move(domain));
}

SimulatorPreferencesCommands preferences(std::shared_ptr<Simulator> simulator) {
  return SimulatorPreferencesCommands(std::move(simulator));
}

Task<void> SimulatorPreferencesCommands::setHardwareKeyboardEnabled(bool enabled) {
  if (enabled) {
    // Written before the device call, so a failure here leaves the keyboard state untouched.
    // Turning the keyboard off skips this step and leaves the preference as it stands.
    co_await SimulatorDefaults(simulator_)
        .setPreference(kAutomaticMinimizationKey, "true", "bool", kKeyboardPreferencesDomain);
  }
  auto device = simulator_->device();
  co_await deviceCall(
      [device, enabled](vnp::fnd::ErrorRef* error) { return device->setHardwareKeyboardEnabled(enabled, 0, error); });
}

Task<void> SimulatorPreferencesCommands::setAppearance(SimulatorAppearance appearance) {
  auto device = simulator_->device();
  // The enum's numeric value is sent to the device as it is, so renumbering the enumerators would
  // change what is applied.
  auto style = static_cast<std::int64_t>(appearance);
  co_await deviceCall([device, style](vnp::fnd::ErrorRef* error) { return device->setUIInterfaceStyle(style, error); });
}

Task<void> SimulatorPreferencesCommands::setContentSizeCategory(SimulatorContentSizeCategory category) {
  auto device = simulator_->device();
  auto value = static_cast<std::int64_t>(category);
  co_await deviceCall(
      [device, value](vnp::fnd::ErrorRef* error) { return device->setContentSizeCategory(value, error); });
}

Task<void> SimulatorPreferencesCommands::setDarwinNotificationState(bool enabled, std::string name) {
  auto device = simulator_->device();
  const std::uint64_t state = enabled ? 1 : 0;
  // The state is set before the post so that a listener reading it on the notification finds the
  // new value. Each block copies the name, as both calls need it.
  co_await deviceCall([device, state, name](vnp::fnd::ErrorRef* error) {
    return device->darwinNotificationSetState(state, name, error);
  });
  co_await deviceCall(
      [device, name](vnp::fnd::ErrorRef* error) { return device->postDarwinNotification(name, error); });
}

Task<SimulatorAppearance> SimulatorPreferencesCommands::currentAppearance() { return appearanceOf(simulator_); }

Task<SimulatorContentSizeCategory> SimulatorPreferencesCommands::currentContentSizeCategory() {
  return contentSizeOf(simulator_);
}

BufferedStream<SimulatorSettingsEvent> SimulatorPreferencesCommands::settings() {
  const auto transport = frameworkBridgeTransport(simulator_, BridgeServiceScope::exclusive);
  // The publisher gets a way to open the stream, not an open stream; the closure captures the
  // transport so it is still there when called.
  const SimulatorSettingsPublisher publisher(
      [transport] { return transport->stream(BridgeAXRequest::deviceSettingChanges("state-settings")); });
  return publisher.events();
}

Task<BufferedStream<SimulatorAppearance>> SimulatorPreferencesCommands::appearanceChanges() {
  // Subscribes before a value is read, so a change arriving in between already has an observer. A
  // throw here leaves before a stream exists.
  auto subscription = co_await SimulatorDarwinNotificationObserver::subscribe(simulator_, kAppearanceNotification);
  // The notification serves only as a signal: its bool is ignored and the value is read from the
  // device again. Capturing the simulator instead of this lets the stream outlive the commands
  // object.
  co_return SimulatorDarwinNotificationObserver::values<SimulatorAppearance>(
      std::move(subscription), [simulator = simulator_](bool) { return appearanceOf(simulator); });
}

Task<BufferedStream<SimulatorContentSizeCategory>> SimulatorPreferencesCommands::contentSizeChanges() {
  // Same order as for the appearance: the observer is in place before the first read, and each
  // signal leads to a new device read.
  auto subscription = co_await SimulatorDarwinNotificationObserver::subscribe(simulator_, kContentSizeNotification);
  co_return SimulatorDarwinNotificationObserver::values<SimulatorContentSizeCategory>(
      std::move(subscription), [simulator = simulator_](bool) { return contentSizeOf(simulator); });
}

Task<std::string> SimulatorPreferencesCommands::currentPreference(std::string name, std::optional<std::string> domain) {
  co_return co_await SimulatorDefaults(simulator_).currentPreference(std::move(name), std::move(domain));
}

Task<void> SimulatorPreferencesCommands::apply(SimulatorSettingResolution resolution) {
  // A resolution holds either a known setting, passed to the other overload, or a raw preference,
  // whose name, value, type and domain go to the defaults tool unchanged.
  if (auto* setting = std::get_if<SimulatorSetting>(&resolution.value())) {
    co_await apply(*setting);
    co_return;
  }
  auto preference = std::get<SimulatorSettingResolution::Preference>(resolution.value());
  co_await SimulatorDefaults(simulator_)
      .setPreference(preference.name, preference.value, preference.type, preference.domain);
}

// Tries the alternatives that carry their own value first; what remains must be a toggle. A new
// alternative without a branch here would compile, but std::get would throw
// std::bad_variant_access at run time.
Task<void> SimulatorPreferencesCommands::apply(SimulatorSetting setting) {
  if (auto* appearance = std::get_if<SimulatorSetting::Appearance>(&setting.value())) {
    co_await setAppearance(appearance->value);
  } else if (auto* size = std::get_if<SimulatorSetting::ContentSize>(&setting.value())) {
    co_await setContentSizeCategory(size->value);
  } else if (auto* locale = std::get_if<SimulatorSetting::Locale>(&setting.value())) {
    // Sent with neither type nor domain, which matches the domainless read of AppleLocale in
    // currentSettingValue.
    co_await SimulatorDefaults(simulator_)
        .setPreference("AppleLocale", locale->localeIdentifier, std::nullopt, std::nullopt);
  } else {
    auto toggle = std::get<SimulatorSetting::Toggle>(setting.value());
    switch (toggle.key) {
      case SimulatorSettingKey::hardwareKeyboard:
        co_await setHardwareKeyboardEnabled(toggle.enabled);
        break;
      case SimulatorSettingKey::increaseContrast: {
        // Increase contrast has a device call of its own, so it goes around the guest and, unlike
        // the accessibility toggles below, is not read back.
        auto device = simulator_->device();
        bool enabled = toggle.enabled;
        co_await deviceCall([device, enabled](vnp::fnd::ErrorRef* error) {
          return device->setIncreaseContrastEnabled(enabled, error);
        });
        break;
      }
      case SimulatorSettingKey::autoFillPasswords:
        // The defaults tool takes text, so the flag travels as "true" or "false" together with the
        // type "bool".
        co_await SimulatorDefaults(simulator_)
            .setPreference("AutoFillPasswords", toggle.enabled ? "true" : "false", "bool", std::nullopt);
        break;
      case SimulatorSettingKey::reduceMotion:
      case SimulatorSettingKey::reduceTransparency:
      case SimulatorSettingKey::buttonShapes:
      case SimulatorSettingKey::voiceOver:
        // The guest-backed toggles can fail even after the guest has answered, when the state it
        // reports differs from the one asked for.
        co_await setAccessibilitySetting(toggle.key, toggle.enabled);
        break;
      case SimulatorSettingKey::slowAnimations:
        // Slow animations are switched by a Darwin notification's state, not by a stored
        // preference: enabling sets it to 1, disabling to 0.
        co_await setDarwinNotificationState(toggle.enabled, kSlowAnimationsNotification);
        break;
      // Reached by keys that are not on/off switches here, such as appearance or locale in a
      // toggle; it throws before anything is sent.
      default:
        throw SimulatorPreferencesError(
            SimulatorPreferencesError::SettingNotPreferenceBacked{std::string(rawValue(toggle.key))});
    }
  }
}

}  // namespace vn
