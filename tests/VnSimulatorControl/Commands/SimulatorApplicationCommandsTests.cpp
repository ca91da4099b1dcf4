/*
 * Tests the simulator's application commands and its application file container against a fake
 * device. The fixture writes small app bundles to a scratch directory, describes them in the
 * fake's table of installed apps, and wraps the fake in a real Simulator. Tests run the
 * asynchronous commands to completion with runTask, then look at the result, the thrown error or
 * the calls the fake recorded. The device is shared with the simulator, so errors set on it take
 * effect in the next command.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Applications/InstalledApplication.h"
#include "VnControlCore/Commands/AsyncFileContainer.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationUninstallError.h"
#include "VnSimulatorControl/Commands/SimulatorFileCommands.h"
#include "VnSimulatorControl/Commands/SimulatorFileError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/RegularExpression.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
using vnp::cf::Dict;
using vnp::cf::URL;
using LookupError = SimulatorApplicationLookupError;

// A bundle with an Info.plist and the smallest arm64 Mach-O executable.
std::string makeApp(const ScratchDirectory& scratch, const std::string& name, const std::string& identifier) {
  // The length is given explicitly because the content is full of NUL bytes. Replacing eight bytes
  // with eight keeps the size at 32, and the rest stays zero.
  std::string machO(32, '\0');
  const unsigned char header[] = {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01};
  machO.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  scratch.write(name + ".app/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>" +
                    identifier +
                    "</string>"
                    "<key>CFBundleExecutable</key><string>" +
                    name + "</string></dict></plist>\n");
  scratch.write(name + ".app/" + name, machO);
  return scratch / (name + ".app");
}

// Builds the information dictionary a device reports for one app. Without a container the
// DataContainer key is absent, not empty. With one it must be wrapped as a URL, since plain text
// in that place is rejected.
Dict info(const std::string& path, const std::string& identifier, const std::string& type,
          std::optional<std::string> container = std::nullopt) {
  Dict dictionary{
      {"CFBundleName", identifier}, {"CFBundleIdentifier", identifier}, {"Path", path}, {"ApplicationType", type}};
  if (container) dictionary["DataContainer"] = URL{*container};
  return dictionary;
}

struct ApplicationCommandsFixture {
  ScratchDirectory bundles{"apps"};
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>("Phone", 3);
  std::shared_ptr<Simulator> simulator;
  ApplicationCommandsFixture() {
    simulator = Simulator::fromSimDevice(device, std::make_shared<vn::testing::RecordingLogger>(),
                                         SimulatorHIDEventLogging::redacted, {});
    // Two entries are usable and two are not: com.broken lacks name, path and type, and com.odd is
    // a string where a dictionary belongs. The system app has no data container, which the
    // container test relies on.
    device->installedApps = Dict{
        {"com.demo", info(makeApp(bundles, "Demo", "com.demo"), "com.demo", "User", bundles / "data/demo")},
        {"com.apple.system", info(makeApp(bundles, "System", "com.apple.system"), "com.apple.system", "System")},
        {"com.broken", Dict{{"CFBundleIdentifier", "com.broken"}}},
        {"com.odd", "no dictionary"},
    };
  }
};

TEST(SimulatorApplicationCommandsTests, BuildsRecordsFromInformationOrSaysWhatIsWrong) {
  ScratchDirectory scratch;
  const std::string path = makeApp(scratch, "Demo", "com.demo");
  const auto record = SimulatorApplicationCommands::installedApplication(info(path, "com.demo", "User", "/c"));
  EXPECT_EQ(record.bundle().identifier(), "com.demo");
  EXPECT_EQ(record.installType(), ApplicationInstallType::user);
  EXPECT_EQ(record.dataContainer(), "/c");

  // An absent name is reported as "nil" in the same message as a value of the wrong type.
  Dict noName = info(path, "com.demo", "User");
  noName.erase("CFBundleName");
  const auto missing = thrown<LookupError>([&] { SimulatorApplicationCommands::installedApplication(noName); });
  // rfind with position 0 can match at the start alone, so this is a prefix test. The rest of the
  // message prints the dictionary and is left unchecked.
  EXPECT_EQ(missing.description().rfind("Bundle Name nil is not a String for CFBundleName in {", 0), 0u)
      << missing.description();
  Dict numberPath = info(path, "com.demo", "User");
  numberPath["Path"] = 7;
  EXPECT_EQ(std::get<LookupError::InstallInfoFieldNotAString>(
                thrown<LookupError>([&] { SimulatorApplicationCommands::installedApplication(numberPath); }).value())
                .field,
            "App Path");
  // The same "/c" that is accepted as a URL above is refused as a string.
  Dict textContainer = info(path, "com.demo", "User");
  textContainer["DataContainer"] = "/c";
  const auto notURL = thrown<LookupError>([&] { SimulatorApplicationCommands::installedApplication(textContainer); });
  EXPECT_EQ(notURL.description().rfind("Data Container /c is not a NSURL for DataContainer in {", 0), 0u);
  EXPECT_EQ(LookupError(LookupError::ApplicationInfoUnavailable{"/x.app"}).description(),
            "Could not determine Application information for path /x.app");
  EXPECT_EQ(LookupError(LookupError::SearchPatternConstructionFailed{"a"}).description(),
            "Couldn't build search pattern for 'a'");
  EXPECT_EQ(LookupError(LookupError::ServicePatternConstructionFailed{}).description(),
            "Couldn't build the UIKitApplication service pattern");
}

// Listing tolerates bad entries and skips them, while asking for one unknown identifier fails with
// the simulator's own error and not with a lookup error.
TEST(SimulatorApplicationCommandsTests, ListsAndLooksUpInstalledApplications) {
  ApplicationCommandsFixture fixture;
  auto applications = fixture.simulator->application();
  const auto all = runTask(applications->installed());
  ASSERT_EQ(all.size(), 2u);  // the broken and odd entries are left out
  EXPECT_EQ(all[0].bundle().identifier(), "com.apple.system");
  EXPECT_EQ(all[1].bundle().identifier(), "com.demo");
  EXPECT_EQ(runTask(applications->installed("com.demo")).dataContainer(), fixture.bundles / "data/demo");
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { runTask(applications->installed("com.none")); }).code(),
            vnp::cs::kSimErrorIncorrectState);
}

// An uninstall first looks the app up, because the install type decides whether it may go on. A
// system app is refused at that point.
TEST(SimulatorApplicationCommandsTests, UninstallRefusesSystemAppsAndTerminatesFirst) {
  ApplicationCommandsFixture fixture;
  auto applications = fixture.simulator->application();
  const auto system =
      thrown<SimulatorApplicationUninstallError>([&] { runTask(applications->uninstall("com.apple.system")); });
  EXPECT_EQ(system.description().rfind("Can't uninstall 'Bundle Name: ", 0), 0u) << system.description();
  // Drops the calls recorded for the refused app, so the list below covers just the next
  // uninstall.
  fixture.device->applicationCalls.clear();

  fixture.device->terminateError = vn::testing::simError(3);  // not running: ignored
  runTask(applications->uninstall("com.demo"));
  // The order matters: the app is checked and read, then terminated, then removed. Uninstalling
  // goes on although the terminate call failed with code 3.
  EXPECT_EQ(fixture.device->applicationCalls,
            (std::vector<std::string>{"applicationIsInstalled com.demo", "propertiesOfApplication com.demo",
                                      "terminateApplicationWithID com.demo", "uninstallApplication com.demo"}));
  // The error that uninstall swallowed does reach the caller of kill().
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { runTask(applications->kill("com.demo")); }).code(), 3);

  // The terminate error is still set as well, so this uninstall gets past it again and fails in
  // the removal step with code 9.
  fixture.device->uninstallError = vn::testing::simError(9);
  const auto failed = thrown<SimulatorApplicationUninstallError>([&] { runTask(applications->uninstall("com.demo")); });
  EXPECT_EQ(failed.description(), "Failed to uninstall 'com.demo'");
  const auto& underlying = std::get<SimulatorApplicationUninstallError::UninstallFailed>(failed.value()).underlying;
  // The device's error is kept as an exception pointer, and rethrowing it is the way to read its
  // code.
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { std::rethrow_exception(underlying); }).code(), 9);
}

// Covers both directions between service names and bundle identifiers. The identifier is what
// follows "UIKitApplication:" up to the first bracket or the end, and the marker may stand later
// in the name, as in the "x." row. A service without it gives nullopt.
TEST(SimulatorApplicationCommandsTests, ServiceNamesAndProcessPatterns) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> services = {
      {"UIKitApplication:com.demo[8a3f][rb-legacy]", "com.demo"},
      {"UIKitApplication:com.demo", "com.demo"},
      {"com.apple.locationd", std::nullopt},
      {"x.UIKitApplication:com.other[1]", "com.other"},
  };
  for (const auto& [service, identifier] : services) {
    EXPECT_EQ(SimulatorApplicationCommands::bundleIdentifierOfService(service), identifier) << service;
  }
  auto pattern = vnp::fnd::RegularExpression::create(SimulatorApplicationCommands::processPattern("com.demo"));
  ASSERT_NE(pattern, nullptr);
  // The dots of the identifier are literal, so comXdemo fails. The identifier must be followed by
  // a bracket or the end, or com.demo would also catch com.demo2 and com.demo.extra.
  const std::vector<std::pair<std::string, bool>> names = {
      {"UIKitApplication:com.demo[8a3f][rb-legacy]", true},
      {"UIKitApplication:com.demo", true},
      {"UIKitApplication:com.demo.extra[1]", false},
      {"UIKitApplication:comXdemo[1]", false},
      {"UIKitApplication:com.demo2", false},
  };
  for (const auto& [name, matches] : names) {
    EXPECT_EQ(pattern->firstMatch(name).has_value(), matches) << name;
  }
}

TEST(SimulatorApplicationCommandsTests, TheApplicationContainerNeedsOne) {
  ApplicationCommandsFixture fixture;
  auto files = fixture.simulator->file();
  auto runs = std::make_shared<int>(0);
  // The captured counter lives in this closure and not in the coroutine's frame, so the closure is
  // kept in a named variable that outlasts each runTask call.
  auto body = [runs](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
    ++*runs;
    co_return std::any(container->pathOnHostFileSystem().value());
  };
  // any_cast needs the exact stored type, here the std::string the body returned. It passes
  // through withContainerApplication unchanged.
  EXPECT_EQ(std::any_cast<std::string>(runTask(files->withContainerApplication("com.demo", body))),
            fixture.bundles / "data/demo");
  const auto none =
      thrown<SimulatorFileError>([&] { runTask(files->withContainerApplication("com.apple.system", body)); });
  EXPECT_EQ(none.description().rfind("No data container present for application Bundle Name: ", 0), 0u);
  EXPECT_THROW(runTask(files->withContainerApplication("com.none", body)), vnp::fnd::Error);
  // Of the three calls just the first had a container, so the body ran once. The system app and
  // the unknown app failed before reaching it.
  EXPECT_EQ(*runs, 1);
}

}  // namespace
