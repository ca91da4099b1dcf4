// The simulator preferences the system can change: one closed set of settings, each with a
// command-line style name and a small vocabulary of values, and the parser that turns a name and a
// value text into a known setting or a raw preference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VnControlCore/Text/JSONCoding.h"

namespace vn {

enum class SimulatorAppearance : std::int64_t { light = 1, dark = 2 };

enum class SimulatorContentSizeCategory : std::int64_t {
  extraSmall = 1,
  small,
  medium,
  large,
  extraLarge,
  extraExtraLarge,
  extraExtraExtraLarge,
  accessibilityMedium,
  accessibilityLarge,
  accessibilityExtraLarge,
  accessibilityExtraExtraLarge,
  accessibilityExtraExtraExtraLarge,
};

// The setting names, in the order of the setting's cases.
enum class SimulatorSettingKey {
  hardwareKeyboard,
  slowAnimations,
  increaseContrast,
  reduceMotion,
  reduceTransparency,
  buttonShapes,
  voiceOver,
  autoFillPasswords,
  appearance,
  contentSize,
  locale,
};

template <>
struct TextSet<SimulatorSettingKey> {
  static constexpr std::array<std::string_view, 11> texts = {"hardware-keyboard",
                                                             "slow-animations",
                                                             "increase-contrast",
                                                             "reduce-motion",
                                                             "reduce-transparency",
                                                             "button-shapes",
                                                             "voiceover",
                                                             "autofill-passwords",
                                                             "appearance",
                                                             "content-size",
                                                             "locale"};
};

// The values exchanged with the device's calls: 1 and 2 only.
std::optional<SimulatorAppearance> simulatorAppearance(std::int64_t rawValue);
// "light", "dark".
std::string_view argumentName(SimulatorAppearance appearance);
std::optional<SimulatorAppearance> simulatorAppearance(std::string_view argumentName);
// "dark, light" order: dark first.
const std::array<std::string_view, 2>& allAppearanceArgumentNames();

// 1 to 12 only.
std::optional<SimulatorContentSizeCategory> simulatorContentSizeCategory(std::int64_t rawValue);
// "extra-small" ... "accessibility-extra-extra-extra-large".
std::string_view argumentName(SimulatorContentSizeCategory category);
std::optional<SimulatorContentSizeCategory> simulatorContentSizeCategory(std::string_view argumentName);
// The twelve names in raw order.
const std::array<std::string_view, 12>& allContentSizeArgumentNames();

// One setting with its value.
class SimulatorSetting {
 public:
  // The eight settings that are switched on or off.
  struct Toggle {
    SimulatorSettingKey key;
    bool enabled;
    bool operator==(const Toggle&) const = default;
  };
  struct Appearance {
    SimulatorAppearance value;
    bool operator==(const Appearance&) const = default;
  };
  struct ContentSize {
    SimulatorContentSizeCategory value;
    bool operator==(const ContentSize&) const = default;
  };
  struct Locale {
    std::string localeIdentifier;
    bool operator==(const Locale&) const = default;
  };
  using Case = std::variant<Toggle, Appearance, ContentSize, Locale>;

  static SimulatorSetting hardwareKeyboard(bool enabled) {
    return toggle(SimulatorSettingKey::hardwareKeyboard, enabled);
  }
  static SimulatorSetting slowAnimations(bool enabled) { return toggle(SimulatorSettingKey::slowAnimations, enabled); }
  static SimulatorSetting increaseContrast(bool enabled) {
    return toggle(SimulatorSettingKey::increaseContrast, enabled);
  }
  static SimulatorSetting reduceMotion(bool enabled) { return toggle(SimulatorSettingKey::reduceMotion, enabled); }
  static SimulatorSetting reduceTransparency(bool enabled) {
    return toggle(SimulatorSettingKey::reduceTransparency, enabled);
  }
  static SimulatorSetting buttonShapes(bool enabled) { return toggle(SimulatorSettingKey::buttonShapes, enabled); }
  static SimulatorSetting voiceOver(bool enabled) { return toggle(SimulatorSettingKey::voiceOver, enabled); }
  static SimulatorSetting autoFillPasswords(bool enabled) {
    return toggle(SimulatorSettingKey::autoFillPasswords, enabled);
  }
  static SimulatorSetting appearance(SimulatorAppearance value) { return SimulatorSetting(Appearance{value}); }
  static SimulatorSetting contentSize(SimulatorContentSizeCategory value) {
    return SimulatorSetting(ContentSize{value});
  }
  static SimulatorSetting locale(std::string localeIdentifier) {
    return SimulatorSetting(Locale{std::move(localeIdentifier)});
  }
  // One of the eight on/off settings, by its key.
  static SimulatorSetting toggle(SimulatorSettingKey key, bool enabled) {
    return SimulatorSetting(Toggle{key, enabled});
  }

  // The eleven names, in the order of the cases.
  static const std::array<std::string_view, 11>& curatedNames() { return TextSet<SimulatorSettingKey>::texts; }

  SimulatorSettingKey key() const;
  const Case& value() const { return value_; }
  bool operator==(const SimulatorSetting&) const = default;

 private:
  explicit SimulatorSetting(Case value) : value_(std::move(value)) {}
  Case value_;
};

// A name and a value text, parsed: a known setting, or any other name as a raw preference write.
class SimulatorSettingResolution {
 public:
  struct Preference {
    std::string name;
    std::string value;
    std::optional<std::string> type;
    std::optional<std::string> domain;
    bool operator==(const Preference&) const = default;
  };
  using Case = std::variant<SimulatorSetting, Preference>;

  // A known name ignores type and domain and takes only its own values (exact, case-sensitive);
  // fails with SimulatorSettingError::InvalidValue otherwise. Any other name passes unchanged.
  static SimulatorSettingResolution make(std::string name, std::string value, std::optional<std::string> type,
                                         std::optional<std::string> domain);

  const Case& value() const { return value_; }
  bool operator==(const SimulatorSettingResolution&) const = default;

 private:
  explicit SimulatorSettingResolution(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
