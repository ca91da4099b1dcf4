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
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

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
  vnp::cf::Dict clients() {
    auto value = vnp::fnd::propertyListWithContentsOfFile(clientsPath());
    const auto* dictionary = value ? value->get<vnp::cf::Dict>() : nullptr;
    return dictionary ? *dictionary : vnp::cf::Dict{};
  }
  std::int32_t locationdPid() {
    auto listing = runTask(simulator_->launchCtl()->listServices());
    return listing.contains("locationd") && listing["locationd"] ? *listing["locationd"] : 0;
  }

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
  EXPECT_EQ(decodeUTF8Lossy(listed.stdout).rfind("PID\tStatus\tLabel\n", 0), 0u);

  const std::int32_t pid = locationdPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  auto launchCtl = simulator_->launchCtl();
  EXPECT_EQ(runTask(launchCtl->serviceName(pid)), "locationd");

  runTask(launchCtl->stopService("locationd"));
  EXPECT_EQ(locationdPid(), 0);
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
  EXPECT_NE(restarted, pid);
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, LaunchctlOnAShutDownDeviceFailsWithAMessage) {
  auto listed = runTask(simulator_->runtimeTools().run("bin/launchctl", {"list"}, {}));
  EXPECT_NE(listed.exitCode, 0);
  EXPECT_FALSE(listed.stderr.empty());
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, PreferencesAreWrittenAndReadOnBootedAndShutDownDevices) {
  SimulatorDefaults defaults(simulator_);
  runTask(defaults.setPreference("Shut", "down value", std::nullopt, std::nullopt));
  EXPECT_EQ(runTask(defaults.currentPreference("Shut", std::nullopt)), "down value");
  devices_.boot(udid_);
  runTask(defaults.setPreference("Flag", "YES", "bool", "com.example.settings"));
  EXPECT_EQ(runTask(defaults.currentPreference("Flag", "com.example.settings")), "1");
  EXPECT_EQ(runTask(defaults.currentPreference("Shut", std::nullopt)), "down value");
  EXPECT_EQ(runTask(defaults.currentPreference("Missing", std::nullopt)), "");
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, ApprovalsKeepOtherApplicationsAndSurviveTheDaemonsNextStop) {
  devices_.boot(udid_);
  SimulatorDefaults defaults(simulator_);
  runTask(defaults.approveLocationServices({"com.example.first"}));
  runTask(defaults.approveLocationServices({"com.example.second", "com.example.third"}));
  // locationd writes its own copy back when it stops: an import it did not load is lost then.
  runTask(simulator_->launchCtl()->stopService("locationd"));
  auto approved = clients();
  EXPECT_EQ(approved.size(), 3u);
  EXPECT_EQ(approved["com.example.first"], vnp::cf::Value(SimulatorDefaults::locationClientEntry("com.example.first")));
  runTask(simulator_->launchCtl()->startService("locationd"));

  runTask(defaults.revokeLocationServices({"com.example.second", "com.example.unknown"}));
  runTask(simulator_->launchCtl()->stopService("locationd"));
  auto left = clients();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_FALSE(left.contains("com.example.second"));
  EXPECT_TRUE(left.contains("com.example.third"));
}

TEST_F(LaunchCtlAndDefaultsEndToEnd, PlistutilReadsTheTemporaryFileTheLibraryWrites) {
  const std::string path = devices_.path() + ".temporary/temporary.plist";
  SimulatorDefaults::writeTemporaryPlist(
      {{"com.example.app", SimulatorDefaults::locationClientEntry("com.example.app")}}, path);
  auto converted = vn::testing::runCommand({"/usr/bin/plistutil", "-i", path, "-f", "xml"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_NE(converted.output.find("<key>SupportedAuthorizationMask</key>"), std::string::npos);
  EXPECT_NE(converted.output.find("<string>com.example.app</string>"), std::string::npos);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
