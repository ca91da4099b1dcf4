/*
 * Converts simulator settings between raw numbers, command-line names and typed values, and parses
 * a name with a value into a setting or a raw preference. The two name tables serve lookups in
 * both directions and also supply the list of allowed values in error messages, so parsing and
 * help text cannot drift apart. Unknown numbers and names come back as nullopt from the lookups;
 * SimulatorSettingResolution::make turns a bad value of a known setting into an exception.
 */
#include "VnSimulatorServices/Configuration/SimulatorSetting.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnSimulatorServices/Configuration/SimulatorSettingError.h"

namespace vn {

namespace {

// Display order, not raw order: light is 1 and dark is 2, so this table must not be indexed by raw
// value.
constexpr std::array<std::string_view, 2> kAppearanceNames = {"dark", "light"};
// Position must equal the raw value minus one, since both lookups compute with it: "large" sits at
// index 3 and stands for raw value 4. Reordering the names would silently change their meaning.
constexpr std::array<std::string_view, 12> kContentSizeNames = {"extra-small",
                                                                "small",
                                                                "medium",
                                                                "large",
                                                                "extra-large",
                                                                "extra-extra-large",
                                                                "extra-extra-extra-large",
                                                                "accessibility-medium",
                                                                "accessibility-large",
                                                                "accessibility-extra-large",
                                                                "accessibility-extra-extra-large",
                                                                "accessibility-extra-extra-extra-large"};

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string text;
  for (auto name : names) {
    // The text is empty just before the first name, so the separator goes between names: "dark,
    // light".
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

std::optional<SimulatorAppearance> simulatorAppearance(std::int64_t rawValue) {
  // The range check comes before the cast, because static_cast would accept any number and produce
  // a value without an enumerator.
  if (rawValue == 1 || rawValue == 2) return static_cast<SimulatorAppearance>(rawValue);
  return std::nullopt;
}

std::string_view argumentName(SimulatorAppearance appearance) {
  return appearance == SimulatorAppearance::dark ? kAppearanceNames[0] : kAppearanceNames[1];
}

std::optional<SimulatorAppearance> simulatorAppearance(std::string_view name) {
  if (name == kAppearanceNames[0]) return SimulatorAppearance::dark;
  if (name == kAppearanceNames[1]) return SimulatorAppearance::light;
  return std::nullopt;
}

const std::array<std::string_view, 2>& allAppearanceArgumentNames() { return kAppearanceNames; }

std::optional<SimulatorContentSizeCategory> simulatorContentSizeCategory(std::int64_t rawValue) {
  if (rawValue >= 1 && rawValue <= 12) return static_cast<SimulatorContentSizeCategory>(rawValue);
  return std::nullopt;
}

std::string_view argumentName(SimulatorContentSizeCategory category) {
  // Requires one of the twelve enumerators, as the index is not checked; raw values 1 to 12 map to
  // positions 0 to 11.
  return kContentSizeNames[static_cast<std::size_t>(category) - 1];
}

std::optional<SimulatorContentSizeCategory> simulatorContentSizeCategory(std::string_view name) {
  for (std::size_t index = 0; index < kContentSizeNames.size(); ++index) {
    if (kContentSizeNames[index] == name) return static_cast<SimulatorContentSizeCategory>(index + 1);
  }
  return std::nullopt;
}

const std::array<std::string_view, 12>& allContentSizeArgumentNames() { return kContentSizeNames; }

// The eight switches share one type, so Toggle has to carry its key; for the other alternatives
// the type alone determines it.
SimulatorSettingKey SimulatorSetting::key() const {
  return std::visit(Overloaded{
                        [](const Toggle& c) { return c.key; },
                        [](const Appearance&) { return SimulatorSettingKey::appearance; },
                        [](const ContentSize&) { return SimulatorSettingKey::contentSize; },
                        [](const Locale&) { return SimulatorSettingKey::locale; },
                    },
                    value_);
}

SimulatorSettingResolution SimulatorSettingResolution::make(std::string name, std::string value,
                                                            std::optional<std::string> type,
                                                            std::optional<std::string> domain) {
  // The lookup must precede the moves of name below. An unknown name is not an error here: it
  // becomes a preference that keeps its type and domain.
  auto key = fromRawValue<SimulatorSettingKey>(name);
  if (!key) {
    return SimulatorSettingResolution(
        Preference{std::move(name), std::move(value), std::move(type), std::move(domain)});
  }
  switch (*key) {
    case SimulatorSettingKey::appearance:
      if (auto appearance = simulatorAppearance(std::string_view(value))) {
        return SimulatorSettingResolution(SimulatorSetting::appearance(*appearance));
      }
      throw SimulatorSettingError(
          SimulatorSettingError::InvalidValue{std::move(name), std::move(value), joined(kAppearanceNames)});
    case SimulatorSettingKey::contentSize:
      if (auto category = simulatorContentSizeCategory(std::string_view(value))) {
        return SimulatorSettingResolution(SimulatorSetting::contentSize(*category));
      }
      throw SimulatorSettingError(
          SimulatorSettingError::InvalidValue{std::move(name), std::move(value), joined(kContentSizeNames)});
    case SimulatorSettingKey::locale:
      // Takes the text as it is, the empty string included; no check of the identifier happens at
      // this point.
      return SimulatorSettingResolution(SimulatorSetting::locale(std::move(value)));
    // The keys that get here are the eight switches, which share the check below. A new key that
    // is not a switch needs its own case above, or it would be parsed as one.
    default:
      break;
  }
  // Just these two exact words pass, so "on", "true" and "Enable" are rejected. "reduce-motion"
  // with "enable" gives a toggle of reduceMotion set to true.
  if (value != "enable" && value != "disable") {
    throw SimulatorSettingError(
        SimulatorSettingError::InvalidValue{std::move(name), std::move(value), "enable, disable"});
  }
  return SimulatorSettingResolution(SimulatorSetting::toggle(*key, value == "enable"));
}

}  // namespace vn
