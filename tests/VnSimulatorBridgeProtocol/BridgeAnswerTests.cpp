/*
 * Pins down how the bridge's answers are read from JSON and how they are printed as a line.
 * Decoding wants one known case key and reports the path of a bad value. Printing with jsonLine
 * drops that key and leaves the payload alone. A network configuration is held as property-list
 * bytes and turned into JSON only when its line is asked for, so bad input can fail either when it
 * is built from a value or when it is printed.
 */
#include <gtest/gtest.h>

#include "BridgeTestSupport.h"
#include "VnSimulatorBridgeProtocol/BridgeAnswer.h"
#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::decodeFailure;
using vn::testing::decodeText;
using vn::testing::encodeText;
using vnp::cf::Value;

// This is a member without its surrounding braces, so that a test can place it in an object alone
// or beside other keys.
const std::string kHealth = R"("health":{"answer":{"action":"clear","bundleID":"b","ok":true}})";

TEST(BridgeAnswerTests, NeedsExactlyOneKnownCase) {
  // Two known cases, no case and an unknown case are all refused with the same message.
  for (std::string text : {"{" + kHealth + R"(,"notificationSettings":{"settings":{"bundleID":"b","found":false}}})",
                           std::string("{}"), std::string(R"({"other":{}})")}) {
    EXPECT_EQ(decodeFailure<BridgeAnswer>(text).message(), "Invalid number of keys found, expected one.") << text;
  }
  // An unknown key beside the known one is ignored and does not count towards the limit of one.
  EXPECT_EQ(decodeText<BridgeAnswer>("{" + kHealth + R"(,"other":1})"),
            BridgeAnswer::health(BridgeHealthAnswer::clear("b", true, std::nullopt)));
}

TEST(BridgeAnswerTests, MalformedPayloadsFail) {
  // The text @@@@ has a valid base64 length but uses a character outside its alphabet, so it fails
  // as data at propertyList. In the last row threadIdentifier is missing, while empty texts for
  // body and subtitle are no obstacle.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"health":{"answer":{"action":"clear","bundleID":"b","completionStatus":"late","ok":false}}})",
       "health.answer.completionStatus"},
      {R"({"health":{"answer":{"action":"erase","bundleID":"b","ok":false}}})", "health.answer.action"},
      {R"({"health":{"settings":{}}})", "health.answer"},
      {R"({"notificationSettings":{"settings":{"authorizationStatus":-1,"bundleID":"b","found":true}}})",
       "notificationSettings.settings.authorizationStatus"},
      {R"({"notificationSettings":{"settings":{"authorizationStatus":1.5,"bundleID":"b","found":true}}})",
       "notificationSettings.settings.authorizationStatus"},
      {R"({"dynamicStoreSnapshot":{"propertyList":"@@@@"}})", "dynamicStoreSnapshot.propertyList"},
      {R"({"deliveredNotification":{"notification":{"body":"","bundleID":"b","identifier":"i","subtitle":"","title":"t"}}})",
       "deliveredNotification.notification.threadIdentifier"},
  };
  for (const auto& [text, path] : rows) EXPECT_EQ(decodeFailure<BridgeAnswer>(text).codingPath(), path) << text;
}

TEST(BridgeNotificationSettingsTests, SettingsNeedFoundAndBothRequiredValues) {
  using Settings = BridgeNotificationSettings::Settings;
  // The last value is absent, so its key does not appear in the encoded text below.
  const Settings full{true, 2, false, std::nullopt};
  EXPECT_EQ(BridgeNotificationSettings("b", full).settings(), full);
  EXPECT_EQ(
      encodeText(BridgeNotificationSettings("b", full)),
      R"({"allowsNotifications":true,"authorizationStatus":2,"bundleID":"b","found":true,"showsInNotificationCenter":false})");

  // Settings come back only when the app was found and both required values are there; here the
  // authorization status is missing.
  auto missingStatus =
      decodeText<BridgeNotificationSettings>(R"({"allowsNotifications":true,"bundleID":"b","found":true})");
  EXPECT_EQ(missingStatus.settings(), std::nullopt);
  // Every value is present here, but found is false, and that alone withholds the settings.
  auto notFound = decodeText<BridgeNotificationSettings>(
      R"({"allowsNotifications":true,"authorizationStatus":1,"bundleID":"b","found":false,"showsInLockScreen":true,"showsInNotificationCenter":true})");
  EXPECT_EQ(notFound.settings(), std::nullopt);
}

TEST(BridgeHealthAnswerTests, BuildersFillTheirFields) {
  using H = BridgeHealthAnswer;
  // The call counts as ok and carries a setError at the same time. The absent error is omitted
  // from the text, while the empty list of unresolved types is written.
  auto write = H::write(H::WriteAction::approve, "b", true, {"r"}, {}, std::nullopt, "set failed");
  EXPECT_EQ(
      encodeText(write),
      R"({"action":"approve","bundleID":"b","ok":true,"resolvedTypes":["r"],"setError":"set failed","unresolvedTypes":[]})");
  // This builder sets ok to false and fills in the error text itself; the caller passes only the
  // types.
  auto spelling = H::noAuthorizationSpelling(H::WriteAction::approve, "b", {}, {"u"});
  EXPECT_EQ(spelling.error, std::string(H::noAuthorizationSpellingError));
  EXPECT_FALSE(spelling.ok);
  EXPECT_EQ(spelling.resolvedTypes, std::vector<std::string>{});
  EXPECT_EQ(encodeText(H::list("b", true, std::nullopt, std::vector<BridgeHealthRecord>{{}})),
            R"({"action":"list","bundleID":"b","ok":true,"records":[{}]})");
  // No list of records and an empty list are different answers.
  EXPECT_NE(H::list("b", true, std::nullopt, std::nullopt),
            H::list("b", true, std::nullopt, std::vector<BridgeHealthRecord>{}));
}

TEST(BridgeAnswerTests, JSONLinesAreThePayloadAlone) {
  EXPECT_EQ(BridgeAnswer::dynamicStoreSnapshot({0, 1}).jsonLine(), R"("AAE=")");
  EXPECT_EQ(BridgeAnswer::dynamicStoreSnapshot({}).jsonLine(), R"("")");
  // These bytes are +/8= in base64, and the writer escapes the slash, so the line holds a
  // backslash before it.
  EXPECT_EQ(BridgeAnswer::dynamicStoreSnapshot({0xfb, 0xff}).jsonLine(), R"("+\/8=")");
  EXPECT_EQ(BridgeAnswer::health(BridgeHealthAnswer::clear("b", true, std::nullopt)).jsonLine(),
            R"({"action":"clear","bundleID":"b","ok":true})");
  EXPECT_EQ(BridgeAnswer::accessibility(BridgeAXAnswer::failure({})).jsonLine(), R"({"failure":{"reason":{}}})");
}

// Passes only if the callable throws a BridgeProtocolError that holds the InvalidJSONValue case.
template <class F>
void expectInvalidJSONValue(F&& f) {
  {
    auto error = thrown<BridgeProtocolError>([&] { f(); });
    EXPECT_TRUE(std::holds_alternative<BridgeProtocolError::InvalidJSONValue>(error.value()));
  }
}

TEST(BridgeNetworkConfigurationTests, HoldsOnlyValuesWithAJSONForm) {
  using vnp::cf::Dict;
  // Data and dates fit in a property list but have no JSON form, so they are refused while
  // building and not later while printing.
  expectInvalidJSONValue([] { BridgeNetworkConfiguration::fromValue(Dict{{"d", vnp::cf::Data{1}}}); });
  expectInvalidJSONValue([] { BridgeNetworkConfiguration::fromValue(Dict{{"t", vnp::cf::Date{5}}}); });
  expectInvalidJSONValue([] { BridgeNetworkConfiguration::fromValue(Value(std::nan(""))); });
  // Valid JSON but no property list: the serializer's own error.
  EXPECT_THROW(BridgeNetworkConfiguration::fromValue(vnp::cf::Array{vnp::cf::Null{}}), vnp::fnd::Error);

  auto configuration =
      BridgeNetworkConfiguration::fromValue(Dict{{"b", 1}, {"a", "x/y"}, {"c", vnp::cf::Array{true, 0.5}}});
  // The bytes start with the signature of a binary property list, which shows the format in which
  // values are stored.
  EXPECT_EQ(std::string(configuration.propertyList.begin(), configuration.propertyList.begin() + 8), "bplist00");
  // Keys come out sorted, and true stays a boolean after the trip through the property list
  // instead of turning into 1.
  EXPECT_EQ(configuration.jsonLine(), R"({"a":"x\/y","b":1,"c":[true,0.5]})");
  EXPECT_EQ(BridgeAnswer::networkConfiguration(configuration).jsonLine(), configuration.jsonLine());
  EXPECT_EQ(BridgeNetworkConfiguration::fromValue(Value("text")).jsonLine(), R"("text")");
  EXPECT_EQ(BridgeNetworkConfiguration::fromValue(Value(5)).jsonLine(), "5");
}

TEST(BridgeNetworkConfigurationTests, EqualityComparesBytes) {
  const Value value = vnp::cf::Dict{{"a", 1}};
  auto binary = BridgeNetworkConfiguration::fromValue(value);
  auto xml = vnp::fnd::PropertyListSerialization::dataWithPropertyList(value, vnp::fnd::PropertyListFormat::xml);
  ASSERT_TRUE(xml);
  // The same value in XML form has other bytes, so the two configurations are unequal although
  // they print the same line.
  BridgeNetworkConfiguration fromXML{Bytes(xml->begin(), xml->end())};
  EXPECT_NE(binary, fromXML);
  EXPECT_EQ(binary.jsonLine(), fromXML.jsonLine());
  // Building directly from bytes checks nothing; the error appears when the line is asked for.
  EXPECT_THROW((BridgeNetworkConfiguration{Bytes{1, 2, 3}}.jsonLine()), vnp::fnd::Error);
}

}  // namespace
