// launchctl and defaults inside stand-in devices: the runtime's own tools (Mach-O stubs of the
// stand-in) run through the library, against the device's launchd and its real daemons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VnControlCore/Management/TargetCommands.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorDefaults.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

// Runs a device's launchctl and defaults tools through the library and judges them by exit codes,
// output, log lines and the property lists left in the data directory. The fixture creates the
// device but does not boot it, so each test chooses whether and when to boot, and some prepare
// files first. The PID that launchctl lists for locationd serves as the sign that the daemon runs.
// The approval test stops locationd before it reads the clients file, because the daemon writes
// its own copy back at that point.
class LaunchCtlAndDefaultsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("tool phone");
    ASSERT_FALSE(udid_.empty());
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), logger_, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
  }

  std::string clientsPath() { return *simulator_->dataDirectory() + "/" + SimulatorDefaults::kLocationClients; }
  // A missing, unreadable or non-dictionary file counts as empty, so size checks fail cleanly.
  // `dictionary` points into `value`, hence the copy that is returned.
  vnp::cf::Dict clients() {
    auto value = vnp::fnd::propertyListWithContentsOfFile(clientsPath());
    const auto* dictionary = value ? value->get<vnp::cf::Dict>() : nullptr;
    return dictionary ? *dictionary : vnp::cf::Dict{};
  }
  // Gives 0 both when the service is not listed and when it is listed without a PID, so 0 means
  // only that no running locationd was found.
  std::int32_t locationdPid() {
    auto listing = runTask(simulator_->launchCtl()->listServices());
    return listing.contains("locationd") && listing["locationd"] ? *listing["locationd"] : 0;
  }

  // Handed to the bootstrap in SetUp, so that tests can read what the library logs.
  std::shared_ptr<vn::testing::RecordingLogger> logger_ = std::make_shared<vn::testing::RecordingLogger>();
  DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(LaunchCtlAndDefaultsEndToEnd, LaunchctlListsStopsAndStartsTheDevicesDaemons) {
  devices_.boot(udid_);
  auto listed = runTask(simulator_->runtimeTools().run("bin/launchctl", {"list"}, {}));
  EXPECT_EQ(listed.exitCode, 0);
  // `rfind` with position 0 is a prefix test: the header line must come first, and whatever
  // services follow are left open.
  EXPECT_EQ(decodeUTF8Lossy(listed.stdout).rfind("PID\tStatus\tLabel\n", 0), 0u);

  const std::int32_t pid = locationdPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  auto launchCtl = simulator_->launchCtl();
  EXPECT_EQ(runTask(launchCtl->serviceName(pid)), "locationd");

  runTask(launchCtl->stopService("locationd"));
  // Read once, without waiting: the stop has to be complete by the time its task ends. The same
  // holds for the start below.
  EXPECT_EQ(locationdPid(), 0);
  // Clears what the first stop may have logged, so the line looked for below can only come from
  // the second.
  logger_->clear();
  // Stopping a stopped service is accepted, with a line in the log.
  runTask(launchCtl->stopService("locationd"));
  auto messages = logger_->messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
    return message.rfind("launchctl stop locationd exited with code 3: ", 0) == 0;
  }));
  runTask(launchCtl->startService("locationd"));
  const std::int32_t restarted = locationdPid();
  EXPECT_GT(restarted, 0);
  // A new PID shows that a new process was started, not that the old one lived through the stop.
  EXPECT_NE(restarted, pid);
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, LaunchctlOnAShutDownDeviceFailsWithAMessage) {
  // The tool's failure comes back as a result with a nonzero exit code; `run` is not expected to
  // throw here.
  auto listed = runTask(simulator_->runtimeTools().run("bin/launchctl", {"list"}, {}));
  EXPECT_NE(listed.exitCode, 0);
  EXPECT_FALSE(listed.stderr.empty());
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, PreferencesAreWrittenAndReadOnBootedAndShutDownDevices) {
  SimulatorDefaults defaults(simulator_);
  // The device has not been booted yet. The same key is read again after the boot, which shows
  // that the value outlives the change of state.
  runTask(defaults.setPreference("Shut", "down value", std::nullopt, std::nullopt));
  EXPECT_EQ(runTask(defaults.currentPreference("Shut", std::nullopt)), "down value");
  devices_.boot(udid_);
  runTask(defaults.setPreference("Flag", "YES", "bool", "com.example.settings"));
  // The type makes "YES" a boolean, and defaults prints a true boolean as "1", not as the text
  // that was written.
  EXPECT_EQ(runTask(defaults.currentPreference("Flag", "com.example.settings")), "1");
  EXPECT_EQ(runTask(defaults.currentPreference("Shut", std::nullopt)), "down value");
  // An unset key reads as an empty string, not as an error.
  EXPECT_EQ(runTask(defaults.currentPreference("Missing", std::nullopt)), "");
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, ApprovalsKeepOtherApplicationsAndSurviveTheDaemonsNextStop) {
  devices_.boot(udid_);
  SimulatorDefaults defaults(simulator_);
  runTask(defaults.approveLocationServices({"com.example.first"}));
  // The second call must merge with the first: one entry plus two gives the three expected below.
  runTask(defaults.approveLocationServices({"com.example.second", "com.example.third"}));
  // locationd writes its own copy back when it stops: an import it did not load is lost then.
  runTask(simulator_->launchCtl()->stopService("locationd"));
  auto approved = clients();
  EXPECT_EQ(approved.size(), 3u);
  EXPECT_EQ(approved["com.example.first"], vnp::cf::Value(SimulatorDefaults::locationClientEntry("com.example.first")));
  // Started again so that the revocation meets a running daemon that has its own copy of the list.
  runTask(simulator_->launchCtl()->startService("locationd"));

  // Revoking an application that has no entry is accepted and changes nothing, so three entries
  // become two, not one.
  runTask(defaults.revokeLocationServices({"com.example.second", "com.example.unknown"}));
  runTask(simulator_->launchCtl()->stopService("locationd"));
  auto left = clients();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_FALSE(left.contains("com.example.second"));
  EXPECT_TRUE(left.contains("com.example.third"));
}

// A store the tool cannot read (here one holding a control character XML does not allow, as lists
// written before were) is left as it is: its keys are not known, so nothing is written over them.
TEST_F(LaunchCtlAndDefaultsEndToEnd, ToolsLeaveAStoreTheyCannotReadAsItWas) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // joined up, the "b" would become part of the character.
  const std::string unreadable =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>kept</key>\n"
      "\t<string>a\x01"
      "b</string>\n\t<key>other</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n";
  const std::string data = *simulator_->dataDirectory();
  const std::string domain = data + "/Library/Preferences/com.example.unreadable.plist";
  // Both stores are written before the boot, so locationd finds the unreadable list when it
  // starts. Their folders may not exist yet on a device that was never booted.
  for (const auto& path : {domain, clientsPath()}) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << unreadable;
  }
  devices_.boot(udid_);
  // The tool is run directly, so that its exit code and error text can be checked as they are.
  const std::string defaults = SimulatorDefaults::defaultsBinary(*simulator_);
  const std::vector<std::string> commands[] = {
      {"write", "com.example.unreadable", "added", "-string", "x"},
      {"delete", "com.example.unreadable", "other"},
      {"read", "com.example.unreadable", "other"},
  };
  for (const auto& arguments : commands) {
    const auto output = runTask(simulator_->runtimeTools().runHostExecutable(defaults, arguments, {}));
    EXPECT_EQ(output.exitCode, 1) << arguments[0];
    EXPECT_NE(decodeUTF8Lossy(output.stderr).find("cannot read " + domain + ", which is left as it is: "),
              std::string::npos)
        << decodeUTF8Lossy(output.stderr);
    // Compared byte for byte after each command, so a failure names the command that touched the
    // store.
    EXPECT_EQ(vn::testing::readFile(domain), unreadable) << arguments[0];
  }
  // locationd ends at once rather than writing back a list it did not read.
  EXPECT_TRUE(vn::testing::eventually([&] { return locationdPid() == 0; }));
  // Stopping the ended service must not write the file either, so its content is checked only
  // after this.
  runTask(simulator_->launchCtl()->stopService("locationd"));
  EXPECT_EQ(vn::testing::readFile(clientsPath()), unreadable);

  // A value XML cannot carry is refused at the write, with the reason, and the domain kept.
  const std::string good = data + "/Library/Preferences/com.example.good.plist";
  auto output = runTask(
      simulator_->runtimeTools().runHostExecutable(defaults, {"write", "com.example.good", "a", "-int", "1"}, {}));
  // Fatal, because without this first write there would be no file, and the comparison at the end
  // would prove nothing.
  ASSERT_EQ(output.exitCode, 0) << decodeUTF8Lossy(output.stderr);
  const std::string before = vn::testing::readFile(good);
  output = runTask(simulator_->runtimeTools().runHostExecutable(
      defaults, {"write", "com.example.good", "b", "-string", "\x1b"}, {}));
  EXPECT_EQ(output.exitCode, 1);
  EXPECT_NE(decodeUTF8Lossy(output.stderr).find("U+001B"), std::string::npos) << decodeUTF8Lossy(output.stderr);
  EXPECT_EQ(vn::testing::readFile(good), before);
}

// A domain past 1,024 keys stays readable, writable and deletable from; a binary list of as many
// keys, holding dates far from now, is imported whole and written again, and a date is shown as one.
TEST_F(LaunchCtlAndDefaultsEndToEnd, LargeDomainsAndDatesOfAnyYearStayUsable) {
  const std::string defaults = SimulatorDefaults::defaultsBinary(*simulator_);
  // The failure message uses `arguments[2]`, so callers must pass at least three arguments: the
  // command, the domain, and a key or file.
  const auto run = [&](const std::vector<std::string>& arguments) {
    const auto output = runTask(simulator_->runtimeTools().runHostExecutable(defaults, arguments, {}));
    EXPECT_EQ(output.exitCode, 0) << arguments[0] << " " << arguments[2] << ": " << decodeUTF8Lossy(output.stderr);
    return decodeUTF8Lossy(output.stdout);
  };
  const std::string preferences = *simulator_->dataDirectory() + "/Library/Preferences/";
  // No tool has written to this device yet, so the folder may be missing.
  std::filesystem::create_directories(preferences);
  vnp::cf::Dict keys;
  // Fills k0 to k1023, 1,024 keys, each holding its own number, so one read shows whether a key
  // kept its value. Writing the file directly saves a tool run for each key.
  for (std::int64_t key = 0; key < 1024; ++key) keys["k" + std::to_string(key)] = key;
  ASSERT_TRUE(vnp::fnd::writePropertyListToFile(keys, preferences + "com.example.large.plist",
                                                vnp::fnd::PropertyListFormat::xml));
  run({"write", "com.example.large", "k1024", "-int", "1024"});
  EXPECT_EQ(run({"read", "com.example.large", "k1024"}), "1024\n");
  run({"write", "com.example.large", "k1025", "-string", "more"});
  // The store grew to 1,026 keys with k1024 and k1025; this takes it back to 1,025, still past the
  // mark.
  run({"delete", "com.example.large", "k0"});
  EXPECT_EQ(run({"read", "com.example.large", "k1025"}), "more\n");

  // The runs above changed the file, not `keys`, so with three dates it now holds 1,027 entries.
  // Dates count seconds from 1970: -1567468800 is 18,142 days before it, which is 1 May 1920.
  keys["birthday"] = vnp::cf::Date{-1567468800};
  keys["distant past"] = vnp::cf::Date{-62135596800};
  keys["distant future"] = vnp::cf::Date{64092211200};
  vn::testing::ScratchDirectory scratch;
  const std::string imported = scratch / "imported.plist";
  // Binary this time, where the first list was XML, so the import has to read the other format.
  ASSERT_TRUE(vnp::fnd::writePropertyListToFile(keys, imported, vnp::fnd::PropertyListFormat::binary));
  run({"import", "com.example.imported", imported});
  EXPECT_EQ(run({"read", "com.example.imported", "birthday"}), "1920-05-01 00:00:00 +0000\n");
  EXPECT_EQ(run({"read", "com.example.imported", "distant past"}), "0001-01-01 00:00:00 +0000\n");
  EXPECT_EQ(run({"read", "com.example.imported", "distant future"}), "4001-01-01 00:00:00 +0000\n");
  // Adding a key makes the tool write the list again, dates included; the read after it shows that
  // an older key came through.
  run({"write", "com.example.imported", "k1024", "-bool", "YES"});
  EXPECT_EQ(run({"read", "com.example.imported", "k1023"}), "1023\n");
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, PlistutilReadsTheTemporaryFileTheLibraryWrites) {
  // The folder lies beside the device set, and nothing in this test creates it, so the write has
  // to.
  const std::string path = devices_.path() + ".temporary/temporary.plist";
  SimulatorDefaults::writeTemporaryPlist(
      {{"com.example.app", SimulatorDefaults::locationClientEntry("com.example.app")}}, path);
  // A separate program reads the file, so the check does not rest on the library understanding its
  // own output.
  auto converted = vn::testing::runCommand({"/usr/bin/plistutil", "-i", path, "-f", "xml"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_NE(converted.output.find("<key>SupportedAuthorizationMask</key>"), std::string::npos);
  EXPECT_NE(converted.output.find("<string>com.example.app</string>"), std::string::npos);
  // The checks above are not fatal, so a failed one still reaches this removal.
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
