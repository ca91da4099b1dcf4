/*
 * Covers the value types that describe simulators and how a requested device and runtime are
 * chosen. Equality and hashing are checked together, since equal values must hash alike. The
 * runtime index works on plain records and answers with positions in its lists; a wrapper builds
 * such an index from framework objects and keeps those objects in matching order. The remaining
 * tests pin down the texts for boot options and boot progress, which are compared literally.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorBootStatus.h"
#include "VnSimulatorControl/Configuration/SimulatorBootConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeBootInfo;
using vn::testing::FakeDeviceType;
using vn::testing::FakeRuntime;

TEST(SimulatorControlConfigurationTests, ConfigurationsAreTheSameWhenTheyNameTheSameSet) {
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  // The two differ in logger, event logging and the last argument but share the set path, which
  // alone decides equality here.
  SimulatorControlConfiguration a("/sets/a", logger, SimulatorHIDEventLogging::redacted, {1, 2});
  SimulatorControlConfiguration b("/sets/a", nullptr, SimulatorHIDEventLogging::detailed, {});
  SimulatorControlConfiguration unnamed(std::nullopt, nullptr, SimulatorHIDEventLogging::redacted);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SimulatorControlConfiguration>{}(a), std::hash<SimulatorControlConfiguration>{}(b));
  EXPECT_NE(a, unnamed);
  // Passing no logger does not leave it null; the global default takes its place.
  EXPECT_EQ(b.logger(), ControlCoreGlobalConfiguration::defaultLogger());
  EXPECT_EQ(a.description(), "Pool Config | Set Path /sets/a");
  EXPECT_EQ(unnamed.description(), "Pool Config | Set Path (null)");
  EXPECT_EQ(unnamed.accessibilityTiming(), (SimulatorAccessibilityTiming{5.0, 10.0}));
  // Negative and positive zero compare equal although their bits differ, so a hash taken from the
  // raw bits would break the rule that equal values hash alike.
  EXPECT_EQ(std::hash<SimulatorAccessibilityTiming>{}({-0.0, 10}),
            std::hash<SimulatorAccessibilityTiming>{}({0.0, 10}));
}

// With identifiers present the display names do not matter: "Phone" on iOS 18.2 equals "Other" on
// iOS 99 when type, runtime and build agree. A missing runtime identifier or build makes the
// configurations differ, even with the same names.
TEST(SimulatorConfigurationTests, IdentityGoesByIdentifiersWhenThereAreAny) {
  SimulatorConfiguration byIdentifier(DeviceType::generic("Phone"), OSVersion::generic("iOS 18.2"), "type", "rt",
                                      "22C");
  SimulatorConfiguration renamed(DeviceType::generic("Other"), OSVersion::generic("iOS 99"), "type", "rt", "22C");
  SimulatorConfiguration withoutRuntimeIdentifier(DeviceType::generic("Phone"), OSVersion::generic("iOS 18.2"), "type",
                                                  std::nullopt, "22C");
  SimulatorConfiguration otherBuild(DeviceType::generic("Phone"), OSVersion::generic("iOS 18.2"), "type", "rt");
  EXPECT_EQ(byIdentifier, renamed);
  EXPECT_EQ(std::hash<SimulatorConfiguration>{}(byIdentifier), std::hash<SimulatorConfiguration>{}(renamed));
  EXPECT_NE(byIdentifier, withoutRuntimeIdentifier);
  EXPECT_NE(byIdentifier, otherBuild);

  // Null framework objects are accepted and give a configuration marked unknown instead of an
  // error.
  SimulatorConfiguration unknown = SimulatorConfiguration::fromCoreSimulator(nullptr, nullptr);
  EXPECT_EQ(unknown.description(), "Device 'unknown' | OS Version 'unknown'");
  EXPECT_EQ(unknown.device.family, ProductFamily::unknown);

  // The 2 is the product family, which comes out as iPad.
  auto type = std::make_shared<FakeDeviceType>("com.x.pad", "Pad", 2);
  auto runtime = std::make_shared<FakeRuntime>("com.x.ios", "iOS 17.5", "17.5", "21F79");
  SimulatorConfiguration made = SimulatorConfiguration::fromCoreSimulator(type, runtime);
  EXPECT_EQ(made.device.family, ProductFamily::iPad);
  EXPECT_EQ(made.os.versionString, "17.5");
  EXPECT_EQ(made.runtimeBuildVersion, "21F79");
  EXPECT_EQ(made.description(), "Device 'Pad' | OS Version 'iOS 17.5'");
}

// Each record supports just the device "phone", so the single device type in chosenRuntime can be
// paired with any runtime made here.
SimulatorRuntimeIndex::Runtime runtime(std::string identifier, std::string version, std::string build,
                                       bool available = true) {
  return {std::move(identifier), "iOS " + version, std::move(version), std::move(build), available, {"phone"}};
}

// Returns the position of the chosen runtime in the list as given, not in a sorted one, so the
// order of the arguments matters to the expected numbers. No runtime is asked for, which leaves
// the choice to the index.
std::size_t chosenRuntime(std::vector<SimulatorRuntimeIndex::Runtime> runtimes) {
  SimulatorRuntimeIndex index({{"phone", "Phone"}}, std::move(runtimes));
  return index.resolve({SimulatorSelector::name("Phone"), std::nullopt}).runtime;
}

TEST(SimulatorRuntimeIndexTests, ChoosesTheNewestRuntimeByVersionThenBuildThenIdentifier) {
  // Version parts compare as numbers: 10 is more than 2, though "17.10" sorts before "17.2" as
  // text.
  EXPECT_EQ(chosenRuntime({runtime("b", "17.2", "1"), runtime("a", "17.10", "1")}), 1u);
  // Builds follow the same rule when versions tie: 1000 beats 328, while a plain text comparison
  // would pick 21A328.
  EXPECT_EQ(chosenRuntime({runtime("a", "17.0", "21A1000"), runtime("b", "17.0", "21A328")}), 0u);
  // With version and build equal the greater identifier wins, which makes the result independent
  // of list order.
  EXPECT_EQ(chosenRuntime({runtime("b", "17.0", "21A"), runtime("a", "17.0", "21A")}), 0u);
  // An unavailable runtime is passed over even when it is the newest.
  EXPECT_EQ(chosenRuntime({runtime("new", "18.0", "1", false), runtime("old", "17.0", "1")}), 1u);
}

TEST(SimulatorRuntimeIndexTests, ReportsMissingAmbiguousAndUnusableChoices) {
  SimulatorRuntimeIndex index({{"one", "Twin"}, {"two", "Twin"}, {"phone", "Phone"}},
                              {runtime("off", "17.0", "1", false), runtime("on", "16.0", "1")});
  // Returns both the error's alternative and its text, so each case can check the kind of failure
  // and what the user would read.
  auto failure = [&](SimulatorCreationRequest request) {
    auto error = vn::testing::thrown<SimulatorConfigurationError>([&] { index.resolve(request); });
    return std::pair{error.value(), error.description()};
  };
  auto [ambiguous, ambiguousText] = failure({SimulatorSelector::name("Twin"), std::nullopt});
  EXPECT_TRUE(std::holds_alternative<SimulatorConfigurationError::AmbiguousDeviceType>(ambiguous));
  EXPECT_EQ(ambiguousText,
            "Matching Device Types is ambiguous: [Device(identifier: \"one\", name: \"Twin\"), "
            "Device(identifier: \"two\", name: \"Twin\")]");

  // Selecting by identifier does not look at names: "Phone" is a name, and the identifier is
  // "phone" in lower case.
  auto [missing, missingText] = failure({SimulatorSelector::identifier("Phone"), std::nullopt});
  EXPECT_TRUE(std::holds_alternative<SimulatorConfigurationError::NoMatchingDeviceType>(missing));
  EXPECT_TRUE(missingText.starts_with("Could not obtain matching DeviceTypes, no matches. Available Device Types ["));

  // Naming an unavailable runtime outright does not make it usable, but the error text still lists
  // it next to the available one.
  auto [unavailable, unavailableText] =
      failure({SimulatorSelector::name("Phone"), SimulatorSelector::identifier("off")});
  EXPECT_TRUE(std::holds_alternative<SimulatorConfigurationError::NoMatchingRuntime>(unavailable));
  EXPECT_NE(unavailableText.find("Runtime(identifier: \"off\""), std::string::npos);
  EXPECT_NE(unavailableText.find("Runtime(identifier: \"on\""), std::string::npos);

  // A match holds positions, here device 2 and runtime 1. The only available pair is the same one,
  // as "off" is unavailable and the twins are not supported by "on".
  EXPECT_EQ(index.resolve({SimulatorSelector::identifier("phone"), SimulatorSelector::name("iOS 16.0")}),
            (SimulatorRuntimeIndex::Match{2, 1}));
  EXPECT_EQ(index.availablePairs(), (std::vector<SimulatorRuntimeIndex::Match>{{2, 1}}));
}

// Objects without an identifier are left out of the index, so its positions no longer agree with
// the input lists. The wrapper's own lists are filtered the same way and must be used to look up a
// match.
TEST(SimulatorRuntimeIndexTests, IndexesFrameworkObjectsWithIdentifiersOnly) {
  std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> types = {
      std::make_shared<FakeDeviceType>(std::nullopt, "Nameless"),
      std::make_shared<FakeDeviceType>("phone", "Phone"),
      std::make_shared<FakeDeviceType>("watch", "Watch", 4),
  };
  std::vector<std::shared_ptr<vnp::cs::SimRuntime>> runtimes = {
      std::make_shared<FakeRuntime>("rt.unnamed", std::nullopt, std::nullopt, std::nullopt, true,
                                    std::set<std::string>{"phone"}),
      std::make_shared<FakeRuntime>(std::nullopt, "Ghost", "1", "1"),
  };
  CoreSimulatorRuntimeIndex index(types, runtimes);
  ASSERT_EQ(index.deviceTypes().size(), 2u);
  ASSERT_EQ(index.runtimes().size(), 1u);
  const SimulatorRuntimeIndex::Runtime& record = index.index().runtimes()[0];
  // A runtime without a name goes by its identifier, both in the record and when selected by name;
  // a missing version becomes an empty string.
  EXPECT_EQ(record.name, "rt.unnamed");
  EXPECT_EQ(record.version, "");
  EXPECT_EQ(record.supportedDevices, std::set<std::string>{"phone"});
  SimulatorRuntimeIndex::Match match =
      index.index().resolve({SimulatorSelector::name("Phone"), SimulatorSelector::name("rt.unnamed")});
  // "Phone" is second in the input but first in the filtered list, so this fails if the match is
  // applied to the wrong list.
  EXPECT_EQ(index.deviceTypes()[match.device], types[1]);
}

TEST(SimulatorConfigurationTests, AvailableConfigurationsPairEachAvailableRuntimeWithItsDevices) {
  vn::testing::FakeCoreSimulator& fake = vn::testing::FakeCoreSimulator::install();
  fake.context->types = {std::make_shared<FakeDeviceType>("phone", "Phone"),
                         std::make_shared<FakeDeviceType>("watch", "Watch", 4)};
  // "old" is unavailable and yields nothing, while the other two each pair with the one device
  // they support. The results follow the order of the runtimes.
  fake.context->runtimes = {
      std::make_shared<FakeRuntime>("ios", "iOS 18.2", "18.2", "22C", true, std::set<std::string>{"phone"}),
      std::make_shared<FakeRuntime>("old", "iOS 9", "9.0", "1", false),
      std::make_shared<FakeRuntime>("watchos", "watchOS 11.2", "11.2", "22S", true, std::set<std::string>{"watch"})};
  std::vector<SimulatorConfiguration> configurations = SimulatorConfiguration::availableConfigurations(fake.frameworks);
  ASSERT_EQ(configurations.size(), 2u);
  EXPECT_EQ(configurations[0].description(), "Device 'Phone' | OS Version 'iOS 18.2'");
  EXPECT_EQ(configurations[1].description(), "Device 'Watch' | OS Version 'watchOS 11.2'");

  // One null entry empties the whole result, including the pairs that were valid a moment ago,
  // rather than just being skipped.
  fake.context->runtimes.push_back(nullptr);
  EXPECT_TRUE(SimulatorConfiguration::availableConfigurations(fake.frameworks).empty());
}

TEST(SimulatorBootConfigurationTests, DescribesEnvironmentAndNamedOptions) {
  EXPECT_EQ(SimulatorBootConfiguration::defaultConfiguration().description(), "Boot Environment {} | Options []");
  // The description uses its own wording for the option, "Direct Launch", which does not follow
  // from the constant's name.
  SimulatorBootConfiguration direct{SimulatorBootOptions(SimulatorBootOptions::tieToProcessLifecycle), {{"A", "1"}}};
  EXPECT_EQ(direct.description(), "Boot Environment {A => 1} | Options [Direct Launch]");
  // The bits 1 and 4 are set, and verifyUsable must not be found among them.
  EXPECT_FALSE(SimulatorBootOptions(1 | 4).contains(SimulatorBootOptions::verifyUsable));
}

TEST(SimulatorBootStatusTests, NamesStatusesAndDescribesProgress) {
  // 4294967295 is the largest 32-bit unsigned value and means finished; the value just below it is
  // unknown, so a comparison by range would be wrong.
  EXPECT_EQ(statusName(4294967295u), "Finished");
  EXPECT_EQ(statusName(7), "Unknown(7)");
  // 5 lies right after the named run from 0 to 4 and has no name, so it falls back to the number
  // in brackets.
  const std::pair<std::uint32_t, const char*> named[] = {
      {0, "Booting"},
      {1, "WaitingOnBackboard"},
      {2, "WaitingOnDataMigration"},
      {3, "DataMigrationFailed"},
      {4, "WaitingOnSystemApp"},
      {5, "Unknown(5)"},
      {4294967294u, "Unknown(4294967294)"},
  };
  for (const auto& [status, name] : named) EXPECT_EQ(statusName(status), name) << status;
  EXPECT_EQ(progressDescription(FakeBootInfo(1, 12.25, false)), "WaitingOnBackboard | Elapsed 12.25");
  // A whole number of seconds keeps one decimal, 1 becoming "1.0", while 12.25 is printed in full.
  // During data migration the phase and its own elapsed time are added, and a missing phase shows
  // as empty quotes.
  EXPECT_EQ(progressDescription(FakeBootInfo(2, 1, false, std::nullopt, 0.5)),
            "WaitingOnDataMigration | Elapsed 1.0 | Migration Phase '' | Migration Elapsed 0.5");
}

}  // namespace
