/*
 * Pins how a name and value, with an optional type and domain, resolve into either a typed
 * simulator setting or a plain preference. Known names go through their own vocabulary and yield a
 * setting or throw, while an unknown name is carried through as a preference with its strings
 * unchanged. The last test fixes the lookup tables underneath: key spellings, numeric values and
 * the order of the argument names that the error texts list.
 */
#include <gtest/gtest.h>

#include "VnSimulatorServices/Configuration/SimulatorSetting.h"
#include "VnSimulatorServices/Configuration/SimulatorSettingError.h"

namespace {

using namespace vn;

using Preference = SimulatorSettingResolution::Preference;

// Takes everything by value so that the table rows can be passed again as copies; type and domain
// default to absent, as for a caller that gives only a name and a value.
SimulatorSettingResolution resolve(std::string name, std::string value, std::optional<std::string> type = {},
                                   std::optional<std::string> domain = {}) {
  return SimulatorSettingResolution::make(std::move(name), std::move(value), std::move(type), std::move(domain));
}

TEST(SimulatorSettingTests, KnownNamesGiveSettingsAndOtherNamesPreferences) {
  struct Case {
    std::string name, value;
    std::optional<std::string> type, domain;
    // Holds either alternative, a setting or a preference, so one comparison checks both which
    // kind came back and what it contains.
    SimulatorSettingResolution::Case expected;
  };
  // Matching is by exact case: reduce-motion becomes a setting, while Reduce-Motion falls through
  // to a preference, where even the value "anything" is accepted. The hardware-keyboard row also
  // shows that a type and domain given with a known name leave no trace in the result.
  std::vector<Case> cases = {
      {"reduce-motion", "enable", {}, {}, SimulatorSetting::reduceMotion(true)},
      {"reduce-motion", "disable", {}, {}, SimulatorSetting::reduceMotion(false)},
      {"hardware-keyboard", "disable", "bool", "com.example", SimulatorSetting::hardwareKeyboard(false)},
      {"autofill-passwords", "enable", {}, {}, SimulatorSetting::autoFillPasswords(true)},
      {"appearance", "light", {}, {}, SimulatorSetting::appearance(SimulatorAppearance::light)},
      {"appearance", "dark", {}, {}, SimulatorSetting::appearance(SimulatorAppearance::dark)},
      {"content-size",
       "accessibility-extra-extra-extra-large",
       {},
       {},
       SimulatorSetting::contentSize(SimulatorContentSizeCategory::accessibilityExtraExtraExtraLarge)},
      {"locale", "", {}, {}, SimulatorSetting::locale("")},
      {"locale", "fr_FR", {}, {}, SimulatorSetting::locale("fr_FR")},
      {"AppleLanguages", "(fr)", "array", "com.x", Preference{"AppleLanguages", "(fr)", "array", "com.x"}},
      {"Reduce-Motion", "anything", {}, {}, Preference{"Reduce-Motion", "anything", {}, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.name, c.value, c.type, c.domain).value(), c.expected) << c.name << " " << c.value;
  }
  // The table compares enumerators only; this pins the number behind the largest category. The
  // outer get picks the setting out of the resolution, the inner one picks the content size out of
  // the setting.
  EXPECT_EQ(static_cast<std::int64_t>(
                std::get<SimulatorSetting::ContentSize>(
                    std::get<SimulatorSetting>(resolve("content-size", "accessibility-extra-extra-extra-large").value())
                        .value())
                    .value),
            12);
}

TEST(SimulatorSettingTests, ValuesOutsideTheVocabularyAreRefusedWithTheNamesExpected) {
  struct Case {
    std::string name, value, text;
  };
  std::vector<Case> cases = {
      {"appearance", "Light", "Invalid appearance value 'Light'. Expected one of: dark, light"},
      {"reduce-motion", "ENABLE", "Invalid reduce-motion value 'ENABLE'. Expected one of: enable, disable"},
      {"voiceover", "on", "Invalid voiceover value 'on'. Expected one of: enable, disable"},
      {"content-size", "huge",
       "Invalid content-size value 'huge'. Expected one of: extra-small, small, medium, large, extra-large, "
       "extra-extra-large, extra-extra-extra-large, accessibility-medium, accessibility-large, "
       "accessibility-extra-large, accessibility-extra-extra-large, accessibility-extra-extra-extra-large"},
  };
  for (const Case& c : cases) {
    // A try block is used instead of EXPECT_THROW because the caught error is examined further:
    // its text, and the name and value it keeps as separate fields.
    try {
      resolve(c.name, c.value);
      // Reached only when resolve returns normally; without it an accepted value would let the row
      // pass unnoticed.
      ADD_FAILURE() << c.name << " " << c.value << " was accepted";
    } catch (const SimulatorSettingError& error) {
      EXPECT_EQ(error.description(), c.text);
      const auto& invalid = std::get<SimulatorSettingError::InvalidValue>(error.value());
      EXPECT_EQ(invalid.name, c.name);
      EXPECT_EQ(invalid.value, c.value);
    }
  }
}

TEST(SimulatorSettingTests, VocabulariesAndRawValues) {
  EXPECT_EQ(SimulatorSetting::curatedNames().front(), "hardware-keyboard");
  EXPECT_EQ(SimulatorSetting::curatedNames().back(), "locale");
  EXPECT_EQ(fromRawValue<SimulatorSettingKey>("voiceover"), SimulatorSettingKey::voiceOver);
  EXPECT_EQ(fromRawValue<SimulatorSettingKey>("VoiceOver"), std::nullopt);
  EXPECT_EQ(SimulatorSetting::reduceMotion(true).key(), SimulatorSettingKey::reduceMotion);
  // The values 0 and 3 lie just outside the accepted numbers and give nullopt, whereas 2 is dark.
  EXPECT_EQ(simulatorAppearance(std::int64_t{0}), std::nullopt);
  EXPECT_EQ(simulatorAppearance(std::int64_t{3}), std::nullopt);
  EXPECT_EQ(simulatorAppearance(std::int64_t{2}), SimulatorAppearance::dark);
  // Both ends of the range are probed: 0 and 13 are refused, 12 being the largest category. The
  // value 4 is large, the fourth name in the vocabulary.
  EXPECT_EQ(simulatorContentSizeCategory(std::int64_t{0}), std::nullopt);
  EXPECT_EQ(simulatorContentSizeCategory(std::int64_t{13}), std::nullopt);
  EXPECT_EQ(simulatorContentSizeCategory(std::int64_t{4}), SimulatorContentSizeCategory::large);
  EXPECT_EQ(argumentName(SimulatorContentSizeCategory::large), "large");
  // Dark comes first among the names although its number is 2, so an index into this list can't be
  // turned into an appearance value by adding one. For content sizes, index 11 does name value 12.
  EXPECT_EQ(allAppearanceArgumentNames()[0], "dark");
  EXPECT_EQ(allContentSizeArgumentNames()[11], "accessibility-extra-extra-extra-large");
  EXPECT_EQ(argumentName(SimulatorAppearance::light), "light");
}

}  // namespace
