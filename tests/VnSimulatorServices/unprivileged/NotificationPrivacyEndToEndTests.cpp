// Pushes, privacy grants and the guest's store commands on a booted stand-in device: the device
// journals its calls, the guest's runs are in its journal, and the device's stores show the
// outcome in the dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorNotificationCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPrivacyCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPrivacyError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::GuestFixture;
using vn::testing::runTask;
using vn::testing::thrown;
using S = TargetSettingsService;

// Commands leave traces in three places, and each test compares the ones that matter: the device's
// call journal, the guest's run journal and the stores in the device's dump. Pushes and location
// grants appear as device calls, while the other privacy services tried here go through the guest.
// Every helper reads its source afresh and returns a snapshot, so a test must call it again after
// each command whose effect it checks. The fixture boots the device, so commands can be sent at
// once.
class NotificationPrivacyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("granting phone");
    ASSERT_FALSE(udid_.empty());
    // The device is booted before the simulator is looked up, and both happen before any test body
    // runs.
    devices_.boot(udid_);
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
  }

  std::string dataDirectory() { return std::filesystem::canonical(*simulator_->dataDirectory()).string(); }
  // Runs the dump anew at each call. A result kept in a variable does not follow later changes.
  nlohmann::json stores() {
    return nlohmann::json::parse(
        DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "dump"}).output)["guestStores"];
  }
  // The output holds one JSON value per line. Empty lines are skipped because parsing an empty
  // text would throw.
  std::vector<nlohmann::json> calls() {
    std::vector<nlohmann::json> lines;
    std::istringstream text(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "calls"}).output);
    for (std::string line; std::getline(text, line);) {
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }
  // The arguments of the guest's runs, in order.
  std::vector<std::vector<std::string>> guestRuns() {
    std::vector<std::vector<std::string>> runs;
    // The JSON array converts to a vector of strings on push_back, which throws if an argument is
    // not a string.
    for (const auto& run : GuestFixture::journal(dataDirectory())) runs.push_back(run["argv"]);
    return runs;
  }
  // One rpc run of the shipped guest: the decoded reply and the process's exit code.
  std::pair<BridgeResult, int> rpc(const BridgeCommand& command) {
    // This starts the shipped guest directly and stages nothing, so the run has no application
    // identity. The delivered command below fails for that reason.
    const BridgeRequest request(command, "request-1");
    auto output =
        runTask(simulator_->runtimeTools().runHostExecutable(*frameworkBridgePath(*simulator_), request.arguments()));
    return {BridgeResponse::decode(output.stdout, request).result(), output.exitCode};
  }

  // Declared so that destruction, in reverse, releases the simulator and the bootstrap before the
  // device set and the guest fixture.
  GuestFixture guest_;
  DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(NotificationPrivacyEndToEnd, APushIsAJournalledDeviceCallThatDeliversANotification) {
  // The first payload spells its alert out as an object and the second gives plain text, which has
  // to end up as the body alone.
  const std::string payload = R"({"aps":{"alert":{"body":"B","subtitle":"S","title":"T"},"thread-id":"th"},"n":1})";
  runTask(notification(simulator_).sendPush("com.example.app", payload));
  runTask(notification(simulator_).sendPush("com.example.app", R"({"aps":{"alert":"plain"}})"));

  const auto journal = calls();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["selector"], "sendPushNotificationForBundleID:jsonPayload:error:");
  EXPECT_EQ(journal[0]["arguments"][0], "com.example.app");
  // Both sides are parsed before comparison, so key order and spacing in the forwarded payload do
  // not matter.
  EXPECT_EQ(nlohmann::json::parse(journal[0]["arguments"][1].get<std::string>()), nlohmann::json::parse(payload));
  const auto delivered = stores()["delivered"]["com.example.app"];
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0]["title"], "T");
  EXPECT_EQ(delivered[0]["subtitle"], "S");
  EXPECT_EQ(delivered[0]["body"], "B");
  EXPECT_EQ(delivered[0]["threadIdentifier"], "th");
  EXPECT_TRUE(delivered[0]["date"].is_number());
  EXPECT_EQ(delivered[1]["body"], "plain");
  // Neither payload names an identifier, yet each delivered notification has one of its own.
  EXPECT_NE(delivered[0]["identifier"], delivered[1]["identifier"]);
}

TEST_F(NotificationPrivacyEndToEnd, PrivacyGrantsReachTheGuestAndTheDevice) {
  runTask(privacy(simulator_).grantAccess({"com.example.b", "com.example.a"}, {S::photos, S::camera}));
  // The applications were passed as b, a and the services as photos, camera, but the runs come out
  // sorted: one run per application, with all its services in that run.
  EXPECT_EQ(guestRuns(), (std::vector<std::vector<std::string>>{
                             {"privacy", "approve", "com.example.a", "camera", "photos"},
                             {"privacy", "approve", "com.example.b", "camera", "photos"},
                         }));
  EXPECT_EQ(stores()["privacy"]["camera"]["com.example.b"], true);

  runTask(privacy(simulator_).grantAccess({"com.example.a"}, {S::location}));
  const auto journal = calls();
  // The location grant is the only device call so far, which also shows that the camera and photos
  // grants above made none.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["selector"], "setPrivacyAccessForService:bundleID:granted:error:");
  EXPECT_EQ(journal[0]["arguments"], (nlohmann::json{"__CoreLocationAlways", "com.example.a", "1"}));

  auto unhandled = thrown<SimulatorPrivacyError>([&] {
    runTask(privacy(simulator_).grantAccess({"com.example.c"}, {S::photos, S::url}));
  });
  // The request mixes a service that is handled with one that is not, and the error names only the
  // second. The check below shows that photos was granted all the same, so this failure does not
  // mean that nothing changed.
  EXPECT_EQ(unhandled.description(), "Cannot approve [url] since there is no handling of it");
  EXPECT_EQ(stores()["privacy"]["photos"]["com.example.c"], true);

  runTask(privacy(simulator_).revokeAccess({"com.example.a"}, {S::contacts, S::location}));
  // A mixed revoke is split: contacts goes to the guest, and location goes to the device as a
  // reset instead of a grant with a false value.
  EXPECT_EQ(guestRuns().back(), (std::vector<std::string>{"privacy", "revoke", "com.example.a", "contacts"}));
  // The two routes leave different states. Revoking contacts stores an explicit false, while
  // resetting location removes the application's entry, hence the contains check below.
  EXPECT_EQ(stores()["privacy"]["contacts"]["com.example.a"], false);
  EXPECT_EQ(calls().back()["selector"], "resetPrivacyAccessForService:bundleID:error:");
  EXPECT_FALSE(stores()["privacy"]["__CoreLocationAlways"].contains("com.example.a"));

  // The guest refuses a service it does not know.
  auto refused = thrown<SimulatorFrameworkBridgeError>([&] {
    runTask(runSimulatorFrameworkBridge(simulator_, "privacy", "approve", {"com.example.a", "bluetooth"}));
  });
  // get_if yields null when the error holds another case, so the assertion has to precede the read
  // of the exit code.
  const auto* failed = std::get_if<SimulatorFrameworkBridgeError::CommandFailed>(&refused.value());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->exitCode, 2);
}

TEST_F(NotificationPrivacyEndToEnd, TheGuestsStoreCommands) {
  using Notifications = BridgeCommand::Notifications;
  // An application without stored settings is still answered with exit code 0. Its settings are
  // simply absent from the answer.
  auto [listed, listedExit] = rpc(BridgeCommand::notifications(Notifications::list("com.example.a")));
  EXPECT_EQ(listedExit, 0);
  EXPECT_EQ(listed.answers(), (std::vector<BridgeAnswer>{BridgeAnswer::notificationSettings(
                                  BridgeNotificationSettings("com.example.a", std::nullopt))}));
  auto [approved, approvedExit] = rpc(BridgeCommand::notifications(Notifications::approve("com.example.a")));
  EXPECT_EQ(approvedExit, 0);
  // Approving creates the settings that the list above did not find. The last two fields stay
  // unset.
  EXPECT_EQ(approved.answers()[0],
            BridgeAnswer::notificationSettings(BridgeNotificationSettings(
                "com.example.a", BridgeNotificationSettings::Settings{true, 2, std::nullopt, std::nullopt})));
  EXPECT_EQ(stores()["notificationSettings"]["com.example.a"]["allowsNotifications"], true);

  // Delivered notifications answer only a guest running as that application.
  auto [delivered, deliveredExit] = rpc(BridgeCommand::notifications(Notifications::delivered("com.example.a")));
  EXPECT_EQ(deliveredExit, 1);
  EXPECT_EQ(delivered.error(),
            "notifications delivered needs the guest to run as 'com.example.a', not outside an application");

  // Health: no types means every type the device knows; unknown types alone resolve nothing.
  auto [health, healthExit] = rpc(BridgeCommand::health(BridgeCommand::Health::approve("com.example.a", {})));
  EXPECT_EQ(healthExit, 0);
  // The empty type list was expanded to three entries, one for each type the device knows.
  EXPECT_EQ(stores()["health"]["com.example.a"].size(), 3u);
  // The only type named is unknown. The run fails with a fixed error text and does not pass as a
  // revoke that had nothing to do.
  auto [nothing, nothingExit] =
      rpc(BridgeCommand::health(BridgeCommand::Health::revoke("com.example.a", {"HKQuantityTypeIdentifierMadeUp"})));
  EXPECT_EQ(nothingExit, 1);
  EXPECT_EQ(nothing.error(), std::string(BridgeHealthAnswer::nothingResolvedError));

  // Commands the system never sends say which command they are.
  auto [dns, dnsExit] = rpc(BridgeCommand::dns(BridgeCommand::DNS::list()));
  EXPECT_EQ(dnsExit, 1);
  // A missing error becomes an empty text, in which the search finds nothing, so the check fails
  // without throwing.
  EXPECT_NE(dns.error().value_or("").find("dns"), std::string::npos);
}

TEST_F(NotificationPrivacyEndToEnd, DeliveredNotificationsComeFromAGuestRunningAsTheApplication) {
  runTask(notification(simulator_).sendPush("com.example.app", R"({"aps":{"alert":{"title":"one"}}})"));
  runTask(notification(simulator_).sendPush("com.example.app", R"({"aps":{"alert":{"title":"two"}}})"));
  // The result keeps the order in which the pushes were sent, which the title checks below depend
  // on.
  const auto delivered = runTask(notification(simulator_).deliveredNotifications("com.example.app"));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].title, "one");
  EXPECT_EQ(delivered[1].title, "two");
  EXPECT_EQ(delivered[0].bundleID, "com.example.app");
  EXPECT_TRUE(delivered[0].date);
  // The last run in the journal is the one that fetched the notifications. Its bundle identifier
  // shows that the command staged the guest as the application, unlike the plain rpc helper.
  const auto staged = GuestFixture::journal(dataDirectory()).back();
  EXPECT_EQ(staged["mode"], "rpc");
  EXPECT_EQ(staged["bundleIdentifier"], "com.example.app");

  runTask(notification(simulator_).clearDeliveredNotifications("com.example.app"));
  // The first line clears and this one asks again through a new command, so an empty list reflects
  // the device's store.
  EXPECT_TRUE(runTask(notification(simulator_).deliveredNotifications("com.example.app")).empty());

  // An identifier that cannot be staged goes to the shared guest, which is no application.
  auto failed =
      thrown<SimulatorFrameworkBridgeError>([&] { runTask(notification(simulator_).deliveredNotifications("a_b")); });
  EXPECT_TRUE(std::holds_alternative<SimulatorFrameworkBridgeError::CommandFailed>(failed.value()))
      << failed.description();
  bool served = false;
  // The whole journal is searched because the shared guest's run need not be its last entry.
  for (const auto& run : GuestFixture::journal(dataDirectory())) served = served || run["mode"] == "serve";
  EXPECT_TRUE(served);
}

TEST_F(NotificationPrivacyEndToEnd, NotificationAndHealthGrantsGoThroughTheGuest) {
  runTask(privacy(simulator_).grantAccess({"com.example.a", "com.example.b"}, {S::notification, S::health}));
  // One snapshot serves both applications in the loop. It has to be taken again after the revoke
  // below.
  auto current = stores();
  for (const char* bundleID : {"com.example.a", "com.example.b"}) {
    EXPECT_EQ(current["notificationSettings"][bundleID]["allowsNotifications"], true) << current.dump();
    // Granting health names no types, so it covers the same three as an approve with an empty
    // list.
    EXPECT_EQ(current["health"][bundleID].size(), 3u) << current.dump();
  }
  runTask(privacy(simulator_).revokeAccess({"com.example.a"}, {S::notification, S::health}));
  current = stores();
  // Revoking notifications keeps the entry and sets it to false, whereas revoking health empties
  // the application's entry.
  EXPECT_EQ(current["notificationSettings"]["com.example.a"]["allowsNotifications"], false);
  EXPECT_TRUE(current["health"]["com.example.a"].empty());
  // Only com.example.a was named in the revoke, so the other application's grant must survive it.
  EXPECT_EQ(current["notificationSettings"]["com.example.b"]["allowsNotifications"], true);
}

}  // namespace
