// The notification commands on the fake device: the payload checks and their order, the device's
// push call, and the guest's delivered-notification lines.
#include <gtest/gtest.h>

#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorNotificationCommands.h"
#include "VnSimulatorServices/Commands/SimulatorNotificationError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeRoute.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using vn::testing::thrown;
using E = SimulatorNotificationError;

// Exercises the notification commands against an in-process fake device, where a command can leave
// by one of two ways. A push goes through the device's own call and shows up in the fake's
// settingsCalls(). The delivered and clear commands go through the callback given to the
// constructor, which records them in sent_ and answers with guestOutput_. The push selector is
// there from the start, so a test that wants it missing has to take it out. The plain tests at the
// end call DeliveredNotification::records directly and need no device.
class NotificationCommands : public ::testing::Test {
 protected:
  NotificationCommands() { device_->selectors.insert(SimulatorNotificationCommands::kPushSelector); }

  // Builds a new object on each call, so what carries over between two calls in a test lives in
  // device_, sent_ and guestOutput_.
  SimulatorNotificationCommands commands() {
    return SimulatorNotificationCommands(simulator_, [this](BridgeCommand command) { return answer(command); });
  }
  // Plays the guest: it records the service and action followed by the command's JSON, then
  // returns the canned text whatever the command was.
  Task<std::string> answer(BridgeCommand command) {
    sent_.push_back(serviceAndAction(command) + " " + std::string(bridgeEncodedText(command)));
    co_return guestOutput_;
  }
  static std::string bridgeEncodedText(const BridgeCommand& command) {
    const auto bytes = jsonEncoded(command);
    return std::string(bytes.begin(), bytes.end());
  }

  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>("Test Phone", 3);
  std::shared_ptr<Simulator> simulator_ =
      Simulator::fromSimDevice(device_, nullptr, SimulatorHIDEventLogging::redacted, {});
  std::vector<std::string> sent_;
  std::string guestOutput_;
};

// The first row fixes the order of the checks: its payload has a bad byte and the push call is
// missing too, yet the encoding failure is the one reported.
TEST_F(NotificationCommands, PayloadsAreCheckedBeforeTheDeviceIsAsked) {
  const std::string push = "sendPushNotificationForBundleID:jsonPayload:error: com.example.app";
  const struct {
    const char* name;
    std::string payload;
    bool selector;
    std::string failure;  // empty: sent
  } cases[] = {
      {"not UTF-8, even without the call", "{\"aps\":\"\xff\"}", false, "Failed to encode notification json as UTF-8"},
      {"an array", "[1, 2]", true, "Failed to deserialize notification json: not a dictionary"},
      {"no JSON", "{\"aps\":", true, "parser"},
      {"a bare text is no JSON either", "\"alert\"", true, "parser"},
      {"no push call", "{}", false, "SimDevice doesn't have sendPushNotificationForBundleID selector"},
      {"an empty object", "{}", true, ""},
      {"a payload", "{\"aps\":{\"alert\":\"hi\"},\"extra\":1}", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one device, so the selector is put back or removed for each; otherwise a row
    // would inherit the state its predecessor left.
    if (c.selector) {
      device_->selectors.insert(SimulatorNotificationCommands::kPushSelector);
    } else {
      device_->selectors.clear();
    }
    // The fake's call log grows over the whole loop, so each row is judged by the difference: one
    // more entry after a send, none after a failure.
    const auto before = device_->settingsCalls().size();
    auto send = [&] { runTask(commands().sendPush("com.example.app", c.payload)); };
    if (c.failure.empty()) {
      send();
      EXPECT_EQ(device_->settingsCalls().size(), before + 1);
    } else if (c.failure == "parser") {
      // The marker "parser" stands for a failure that comes through as the JSON reader's own error
      // and not as an E, so it is pinned by domain and code instead of by message.
      auto error = thrown<vnp::fnd::Error>(send);
      EXPECT_EQ(error.domain(), vnp::fnd::kCocoaErrorDomain);
      EXPECT_EQ(error.code(), 3840);
    } else {
      EXPECT_EQ(thrown<E>(send).description(), c.failure);
    }
    if (!c.failure.empty()) EXPECT_EQ(device_->settingsCalls().size(), before);
  }
  // The last row is also the last one sent, so the newest entry belongs to it; the fake ends the
  // entry with the payload's top-level keys, here aps and extra.
  EXPECT_EQ(device_->settingsCalls().back(), push + " aps extra");
}

TEST_F(NotificationCommands, ARefusedPushFailsWithTheDevicesError) {
  // The selector is present but the call itself is refused, and the device's error has to arrive
  // unwrapped, not as a SimulatorNotificationError.
  device_->refusing = SimulatorNotificationCommands::kPushSelector;
  auto error = thrown<vnp::fnd::Error>([&] { runTask(commands().sendPush("com.example.app", "{}")); });
  EXPECT_EQ(error.domain(), vnp::cs::kSimErrorDomain);
}

TEST_F(NotificationCommands, DeliveredAndClearedGoToTheGuest) {
  // A single record without a closing newline, which must still count as a full line.
  guestOutput_ =
      "{\"body\":\"b\",\"bundleID\":\"com.example.app\",\"date\":12.5,\"identifier\":\"1\",\"subtitle\":\"\","
      "\"threadIdentifier\":\"t\",\"title\":\"T\"}";
  const auto delivered = runTask(commands().deliveredNotifications("com.example.app"));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].title, "T");
  EXPECT_EQ(delivered[0].date, 12.5);
  // The guest still answers with the notification record here, and clearing must succeed all the
  // same.
  runTask(commands().clearDeliveredNotifications("com.example.app"));
  // Both the route words and the JSON are compared, because they spell the action differently:
  // clear-delivered in the route, clearDelivered in the JSON key.
  EXPECT_EQ(sent_, (std::vector<std::string>{
                       "notifications delivered {\"notifications\":{\"action\":{\"delivered\":{\"bundleID\":"
                       "\"com.example.app\"}}}}",
                       "notifications clear-delivered {\"notifications\":{\"action\":{\"clearDelivered\":{\"bundleID\":"
                       "\"com.example.app\"}}}}",
                   }));
}

TEST(DeliveredNotificationRecords, OneNotificationPerNonEmptyLine) {
  const std::string first =
      R"({"body":"b1","bundleID":"a","date":1.5,"identifier":"1","subtitle":"s","threadIdentifier":"t","title":"T"})";
  const std::string nullDate =
      R"({"body":"b2","bundleID":"a","date":null,"identifier":"2","subtitle":"","threadIdentifier":"","title":"","x":[1]})";
  const std::string noDate =
      R"({"body":"","bundleID":"a","identifier":"3","subtitle":"","threadIdentifier":"","title":""})";
  // Split at newlines this text has five pieces, two of them empty, which leaves three records.
  // The second also carries an unknown key x, which is ignored, and the third ends without a
  // newline.
  const auto records = DeliveredNotification::records("\n" + first + "\n\n" + nullDate + "\n" + noDate);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].identifier, "1");
  EXPECT_EQ(records[0].date, 1.5);
  EXPECT_EQ(records[1].date, std::nullopt);
  EXPECT_EQ(records[2].date, std::nullopt);
  EXPECT_TRUE(DeliveredNotification::records("").empty());
  EXPECT_TRUE(DeliveredNotification::records("\n\n").empty());

  // Written back, no date means no key.
  const auto bytes = jsonEncoded(records[2]);
  // A byte-for-byte comparison works because noDate already lists its keys in the order the
  // encoder writes them, which is alphabetical.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), noDate);
}

TEST(DeliveredNotificationRecords, TheFirstBadLineFailsTheWholeParse) {
  const std::string good =
      R"({"body":"","bundleID":"a","identifier":"1","subtitle":"","threadIdentifier":"","title":""})";
  // Only subtitle is missing here. Unlike date, it is required, so the line fails although it is
  // valid JSON.
  const std::string noSubtitle = R"({"body":"","bundleID":"a","identifier":"2","threadIdentifier":"","title":""})";
  for (const std::string& bad :
       {noSubtitle, std::string("not json"), std::string("[1]"), std::string("{\"title\":\"\xff\"}")}) {
    SCOPED_TRACE(bad);
    // The bad line sits between two good ones, so neither the record before it nor the one after
    // it may turn the failure into a partial result.
    auto error = thrown<E>([&] { DeliveredNotification::records(good + "\n" + bad + "\n" + good); });
    const auto* undecodable = std::get_if<E::UndecodableDeliveredNotification>(&error.value());
    ASSERT_NE(undecodable, nullptr);
    // The error keeps the offending line verbatim, even when it holds a byte that is not UTF-8, so
    // the message can quote it.
    EXPECT_EQ(undecodable->line, bad);
    EXPECT_EQ(error.description(),
              "Failed to decode delivered notification '" + bad + "': " + vn::errorText(error.underlying()));
    ASSERT_TRUE(error.underlying());
    // The decoder's own exception stays reachable as the underlying error and can be rethrown with
    // its type intact.
    EXPECT_THROW(std::rethrow_exception(error.underlying()), vn::JSONDecodingError);
  }
}

}  // namespace
