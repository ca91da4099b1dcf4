/*
 * Checks small configuration values by their exact texts and their equality: the description of an
 * application launch, the launch mode read from a number, the choice of a display, and the
 * settings services found by raw text. The conversions from raw values answer unknown input with
 * an empty optional instead of an error.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VnControlCore/Configuration/ApplicationLaunchConfiguration.h"
#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Configuration/TargetSettingsService.h"

namespace {

using namespace vn;

TEST(LaunchAndDisplayTests, LaunchConfigurationDescription) {
  // The fields are set by position, so their order in the struct matters. The second one is the
  // bundle name, left unset at first.
  ApplicationLaunchConfiguration configuration{"com.example.App",
                                               std::nullopt,
                                               {"-a"},
                                               {{"K", "V"}},
                                               false,
                                               ApplicationOutput::nullDevice(),
                                               ApplicationOutput::nullDevice(),
                                               ApplicationLaunchMode::relaunchIfRunning};
  // An unset bundle name is written as "(null)" inside the sentence's own parentheses, which
  // doubles them.
  EXPECT_EQ(configuration.description(), "App Launch com.example.App ((null))");
  configuration.bundleName = "Example";
  EXPECT_EQ(configuration.description(), "App Launch com.example.App (Example)");

  EXPECT_EQ(applicationLaunchModeFromRawValue(2), ApplicationLaunchMode::relaunchIfRunning);
  // 2 is a known mode, but 3 is not.
  EXPECT_EQ(applicationLaunchModeFromRawValue(3), std::nullopt);
}

TEST(LaunchAndDisplayTests, DisplaySelectionTextsEqualityAndHashing) {
  EXPECT_EQ(DisplaySelection::main().description(), "main");
  EXPECT_EQ(DisplaySelection::active().description(), "active");
  EXPECT_EQ(DisplaySelection::display("ABC-1").description(), "ABC-1");
  EXPECT_EQ(DisplaySelection::configuration(0).description(), "configuration 0");
  // This is the largest 64-bit unsigned value, 2^64 - 1; a signed conversion on the way to text
  // would print -1.
  EXPECT_EQ(DisplaySelection::configuration(18446744073709551615u).description(), "configuration 18446744073709551615");

  // Both sides describe themselves as "main", so equality has to compare the kind of selection and
  // not its text.
  EXPECT_NE(DisplaySelection::display("main"), DisplaySelection::main());
  EXPECT_NE(DisplaySelection::display("active"), DisplaySelection::active());
  EXPECT_EQ(DisplaySelection::display("X"), DisplaySelection::display("X"));
  EXPECT_NE(DisplaySelection::configuration(1), DisplaySelection::configuration(2));

  std::unordered_set<DisplaySelection> set{DisplaySelection::main(),          DisplaySelection::active(),
                                           DisplaySelection::display("main"), DisplaySelection::configuration(0),
                                           DisplaySelection::display(""),     DisplaySelection::main()};
  // Six values go in and main() is there twice, which leaves five. display("main") stays apart
  // from main(), and an empty display name counts as a value of its own.
  EXPECT_EQ(set.size(), 5u);
  EXPECT_TRUE(set.contains(DisplaySelection::configuration(0)));
}

TEST(LaunchAndDisplayTests, SettingsServicesByRawText) {
  const char* names[] = {"contacts", "photos", "camera", "location", "microphone", "url", "notification", "health"};
  // Must stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(allCases<TargetSettingsService>().size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Checks the order of allCases along with the texts, and the next line checks the way back
    // from text to case.
    EXPECT_EQ(rawValue(allCases<TargetSettingsService>()[i]), names[i]);
    EXPECT_EQ(fromRawValue<TargetSettingsService>(names[i]), allCases<TargetSettingsService>()[i]);
  }
  EXPECT_EQ(fromRawValue<TargetSettingsService>("calendar"), std::nullopt);
  // The lookup is case-sensitive: "photos" is known, "Photos" is not.
  EXPECT_EQ(fromRawValue<TargetSettingsService>("Photos"), std::nullopt);
}

}  // namespace
