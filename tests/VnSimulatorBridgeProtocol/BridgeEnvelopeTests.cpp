/*
 * Checks the text form of bridge requests and replies and the rules for accepting them. A request
 * is built from a command and an id and becomes JSON bytes, or the argument pair "rpc" plus that
 * JSON. Replies are read against the request they answer, so one fixed ping serves as the
 * counterpart in the reply tests. The remaining tests cover what a result reports from its
 * answers, how commands are read from text, and which commands may be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BridgeTestSupport.h"
#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;

using namespace vn;
using vn::testing::decodeFailure;
using vn::testing::decodeText;
using vn::testing::encodeText;

// Replies in these tests are accepted when they carry the id "A1" and version 5, as this request
// does.
const BridgeRequest kPingA1(BridgeCommand::ping(), "A1");

// Fixes the expected exception type, so a test can compare the whole error, including a payload
// such as UnsupportedVersion{4}.
template <class F>
BridgeProtocolError protocolFailure(F&& f) {
  return thrown<BridgeProtocolError>(f);
}

// Both helpers check against the same request, so a text that passes validateReply but fails here
// differs in the parts beyond version and id.
BridgeResponse decodeReply(std::string_view text) { return BridgeResponse::decode(jsonBytes(text), kPingA1); }
void validateReply(std::string_view text) { BridgeResponse::validate(jsonBytes(text), kPingA1); }

TEST(BridgeRequestTests, ArgumentsAreRpcAndTheJSONText) {
  EXPECT_EQ(kPingA1.arguments(), (std::vector<std::string>{"rpc", R"({"command":{"ping":{}},"id":"A1","version":5})"}));

  // No id is given here, so one is generated. It has to be read back out of the JSON argument,
  // because the accessibility request itself exposes just its command.
  auto arguments = BridgeAXRequest::displays().arguments();
  ASSERT_EQ(arguments.size(), 2u);
  auto request = BridgeRequest::decode(jsonBytes(arguments[1]));
  EXPECT_EQ(request.command(), BridgeAXRequest::displays().command());
  EXPECT_EQ(request.id().size(), 36u);
  // Together with the length of 36 this pins a hyphenated UUID with upper-case hex digits. The
  // next check shows that a second request gets a different id.
  EXPECT_EQ(request.id().find_first_of("abcdef"), std::string::npos) << request.id();
  EXPECT_NE(BridgeRequest::decode(jsonBytes(BridgeAXRequest::displays().arguments()[1])).id(), request.id());
}

// JSON has no infinity, so encoding throws. The same error must come out of arguments() and of
// encoded(), rather than a request with the coordinate missing.
TEST(BridgeRequestTests, NonFiniteCoordinateGivesNoCommandLine) {
  BridgeAXRequest::ReadFrontmost payload;
  payload.x = std::numeric_limits<double>::infinity();
  EXPECT_THROW(BridgeAXRequest::readFrontmost(payload).arguments(), JSONEncodingError);
  EXPECT_THROW(BridgeRequest(BridgeAXRequest::readFrontmost(payload).command(), "A").encoded(), JSONEncodingError);
}

TEST(BridgeRequestTests, RequestTooLongForOneArgumentFailsClearly) {
  // The encoded ping is 45 bytes long, so the overhead is 43. The id is made of 'a' because that
  // character needs no escape and adds exactly one byte each time.
  const std::size_t overhead = kPingA1.encoded().size() - 2;  // everything but the id's two characters
  // One byte of the limit stays free for the NUL that ends a C argument string.
  const std::size_t longestID = bridgeMaximumArgumentLength - 1 - overhead;
  EXPECT_NO_THROW(BridgeRequest(BridgeCommand::ping(), std::string(longestID, 'a')).arguments());
  auto error =
      protocolFailure([&] { BridgeRequest(BridgeCommand::ping(), std::string(longestID + 1, 'a')).arguments(); });
  EXPECT_TRUE(std::holds_alternative<BridgeProtocolError::ArgumentTooLong>(error.value()));
}

TEST(BridgeRequestTests, SlashInIdIsEscapedAndReadsBack) {
  BridgeRequest request(BridgeCommand::ping(), "a/b");
  EXPECT_EQ(encodeText(request), R"({"command":{"ping":{}},"id":"a\/b","version":5})");
  EXPECT_EQ(BridgeRequest::decode(request.encoded()), request);
}

// The text has two faults, version 4 and an unknown command. Reporting the version shows that it
// is checked before the command is read, so a peer with newer commands gets a version error and
// not a puzzling decoding error.
TEST(BridgeRequestTests, DecodeChecksVersionAndIdBeforeTheCommand) {
  auto error =
      protocolFailure([] { BridgeRequest::decode(jsonBytes(R"({"command":{"nope":{}},"id":"A1","version":4})")); });
  EXPECT_EQ(error, BridgeProtocolError(BridgeProtocolError::UnsupportedVersion{4}));
  EXPECT_THROW(BridgeRequest::decode(jsonBytes(R"({"command":{"ping":{}},"version":5})")), JSONDecodingError);

  // identity() ignores the version and never throws for these texts: a missing, null or numeric
  // id, a non-object and broken JSON all give nullopt.
  EXPECT_EQ(BridgeRequest::identity(jsonBytes(R"({"command":{"ping":{}},"id":"A1","version":4})")), "A1");
  for (std::string_view text :
       {R"({"command":{"ping":{}},"version":5})", R"({"id":null})", R"({"id":7})", "[]", "no"}) {
    EXPECT_EQ(BridgeRequest::identity(jsonBytes(text)), std::nullopt) << text;
  }

  // Known command names are what is counted: ping with shutdown makes two and fails, while ping
  // with the unknown "extra" in the next check still makes one.
  EXPECT_EQ(decodeFailure<BridgeRequest>(R"({"command":{"ping":{},"shutdown":{}},"id":"A1","version":5})").message(),
            "Invalid number of keys found, expected one.");
  EXPECT_EQ(BridgeRequest::decode(jsonBytes(R"({"command":{"ping":{},"extra":1},"id":"A1","version":5})")), kPingA1);
}

// A reply without an id counts as a mismatch, like a reply with a foreign id, and not as malformed
// JSON.
TEST(BridgeResponseTests, VersionWinsOverIdAndBothChecksApplyToValidate) {
  const std::string noID = R"({"result":{"answers":[],"exitCode":0},"version":5})";
  EXPECT_EQ(protocolFailure([&] { decodeReply(noID); }),
            BridgeProtocolError(BridgeProtocolError::MismatchedResponse{}));
  EXPECT_EQ(protocolFailure([&] { validateReply(noID); }),
            BridgeProtocolError(BridgeProtocolError::MismatchedResponse{}));

  const std::string otherID = R"({"id":"Z","result":{"answers":[],"exitCode":0},"version":5})";
  EXPECT_EQ(protocolFailure([&] { decodeReply(otherID); }),
            BridgeProtocolError(BridgeProtocolError::MismatchedResponse{}));

  // Id and version are both wrong here, and the version must be the one reported.
  const std::string both = R"({"id":"Z","result":{"answers":[],"exitCode":0},"version":6})";
  EXPECT_EQ(protocolFailure([&] { decodeReply(both); }),
            BridgeProtocolError(BridgeProtocolError::UnsupportedVersion{6}));
  EXPECT_EQ(protocolFailure([&] { validateReply(both); }),
            BridgeProtocolError(BridgeProtocolError::UnsupportedVersion{6}));
}

// The result has a textual exit code and no answers. validate() accepts it because it never looks
// there, so a caller that needs the result must still decode.
TEST(BridgeResponseTests, ValidateReadsOnlyVersionAndId) {
  const std::string badResult = R"({"id":"A1","result":{"exitCode":"x"},"version":5})";
  EXPECT_NO_THROW(validateReply(badResult));
  EXPECT_THROW(decodeReply(badResult), JSONDecodingError);
  // A missing or mistyped version and a mistyped id are decoding errors, unlike an absent id,
  // which is a mismatch.
  for (std::string_view text : {"[]", R"({"id":"A1"})", R"({"id":"A1","version":"5"})", R"({"id":3,"version":5})"}) {
    EXPECT_THROW(validateReply(text), JSONDecodingError) << text;
  }
}

TEST(BridgeResultTests, NullErrorReadsAsAbsent) {
  auto reply = decodeReply(R"({"id":"A1","result":{"answers":[],"error":null,"exitCode":3},"version":5})");
  EXPECT_EQ(reply.result().exitCode(), 3);
  EXPECT_EQ(reply.result().error(), std::nullopt);
  EXPECT_EQ(reply.result().reportedOutput(), "");
}

// The health answer in front is skipped because its kind differs. With no snapshot among the
// answers, propertyList() is nullopt instead of empty bytes.
TEST(BridgeResultTests, PicksTheFirstAnswerOfEachKind) {
  auto on = BridgeAXAnswer::setting({true});
  auto off = BridgeAXAnswer::setting({false});
  BridgeResult result(0, std::nullopt,
                      {BridgeAnswer::health(BridgeHealthAnswer::clear("b", true, std::nullopt)),
                       BridgeAnswer::accessibility(on), BridgeAnswer::accessibility(off)});
  EXPECT_EQ(result.accessibility(), on);
  EXPECT_EQ(result.propertyList(), std::nullopt);
  BridgeResult snapshots(0, std::nullopt,
                         {BridgeAnswer::dynamicStoreSnapshot({1}), BridgeAnswer::dynamicStoreSnapshot({2})});
  EXPECT_EQ(snapshots.propertyList(), Bytes{1});
}

// Each answer line ends in a newline, and the error gets one just when lines follow it: "E" alone
// stays "E". An empty error adds nothing, not even a blank first line.
TEST(BridgeResultTests, ReportedOutputJoinsErrorAndLines) {
  const auto answer = BridgeAnswer::accessibility(BridgeAXAnswer::setting({true}));
  const std::string line = R"({"setting":{"response":{"enabled":true}}})";
  EXPECT_EQ(BridgeResult(1, "E", {}).reportedOutput(), "E");
  EXPECT_EQ(BridgeResult(1, "E", {answer}).reportedOutput(), "E\n" + line + "\n");
  EXPECT_EQ(BridgeResult(0, "", {answer, answer}).reportedOutput(), line + "\n" + line + "\n");
  EXPECT_EQ(BridgeResult(0, std::nullopt, {answer}).jsonLines(), line + "\n");
  EXPECT_EQ(BridgeResult(0, std::nullopt, {}).reportedOutput(), "");
}

// NaN cannot be written as JSON. The failure must also pass through reportedOutput(), which may
// not fall back to the error text "E" alone.
TEST(BridgeResultTests, UnwritableAnswerFailsTheLines) {
  BridgeAXFailure failure;
  failure.timeoutSeconds = std::nan("");
  BridgeResult result(0, "E", {BridgeAnswer::accessibility(BridgeAXAnswer::failure(failure))});
  EXPECT_THROW(result.jsonLines(), JSONEncodingError);
  EXPECT_THROW(result.reportedOutput(), JSONEncodingError);
}

TEST(BridgeCommandTests, ReadsTheShapesOfEachCommand) {
  using C = BridgeCommand;
  EXPECT_EQ(decodeText<C>(R"({"notifications":{"action":{"list":{"bundleID":null}}}})"),
            C::notifications(C::Notifications::list(std::nullopt)));
  EXPECT_EQ(decodeText<C>(R"({"notifications":{"action":{"list":{}}}})"),
            C::notifications(C::Notifications::list(std::nullopt)));
  const auto restore = C::dynamicStore(C::DynamicStore::restore("k", Bytes{0, 1, 2, 255}));
  EXPECT_EQ(decodeText<C>(encodeText(restore)), restore);
  EXPECT_EQ(decodeText<C>(R"({"ping":{"id":1}})"), C::ping());

  struct Bad {
    std::string text;
    std::string path;
  };
  // The path names the deepest place the reader reached. A missing key is part of it (typeIDs),
  // while a wrong number of cases points at the object holding them (dns.action). Kind names are
  // case-sensitive, and port 2147483648 is one more than a signed 32-bit integer holds.
  const std::vector<Bad> bad = {
      {R"({"dynamicStore":{"action":{"restore":{"key":"k","snapshot":"not base64"}}}})",
       "dynamicStore.action.restore.snapshot"},
      {R"({"dns":{"list":{}}})", "dns.action"},
      {R"({"dns":{"action":{"list":{},"clear":{}}}})", "dns.action"},
      {R"({"proxy":{"action":{"set":{"host":"h","kind":"SOCKS","port":1}}}})", "proxy.action.set.kind"},
      {R"({"proxy":{"action":{"set":{"host":"h","kind":"http","port":2147483648}}}})", "proxy.action.set.port"},
      {R"({"health":{"action":{"approve":{"bundleID":"b"}}}})", "health.action.approve.typeIDs"},
      {R"({"ping":[]})", "ping"},
  };
  for (const Bad& row : bad) EXPECT_EQ(decodeFailure<C>(row.text).codingPath(), row.path) << row.text;
  // Index 2 is the row with both list and clear, so rows inserted before it would break this
  // check.
  EXPECT_EQ(decodeFailure<C>(bad[2].text).message(), "Invalid number of keys found, expected one.");
}

// A command may be repeated when it reads and changes nothing. For accessibility the wrapped
// request decides, as the last two rows show. A new command that changes state belongs here with
// false, since a repeat could apply it twice.
TEST(BridgeCommandTests, RetryOnlyReads) {
  using C = BridgeCommand;
  const std::vector<std::pair<C, bool>> rows = {
      {C::ping(), true},
      {C::shutdown(), false},
      {C::clearContacts(), false},
      {C::clearPhotos(), false},
      {C::dns(C::DNS::list()), true},
      {C::dns(C::DNS::set({"1.1.1.1"})), false},
      {C::dns(C::DNS::clear()), false},
      {C::dynamicStore(C::DynamicStore::snapshot("k")), true},
      {C::dynamicStore(C::DynamicStore::restore("k", {})), false},
      {C::proxy(C::Proxy::list()), true},
      {C::proxy(C::Proxy::clear()), false},
      {C::notifications(C::Notifications::list("b")), true},
      {C::notifications(C::Notifications::list(std::nullopt)), true},
      {C::notifications(C::Notifications::delivered("b")), true},
      {C::notifications(C::Notifications::approve("b")), false},
      {C::notifications(C::Notifications::revoke("b")), false},
      {C::notifications(C::Notifications::clearDelivered("b")), false},
      {C::health(C::Health::list("b")), true},
      {C::health(C::Health::approve("b", {})), false},
      {BridgeAXRequest::displays().command(), true},
      {BridgeAXRequest::deviceSettingWrite("reduce-motion", true).command(), false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].first.mayRetry(), rows[i].second) << "row " << i;
}

TEST(BridgeCommandTests, EqualityKeepsListOrder) {
  using C = BridgeCommand;
  EXPECT_NE(C::health(C::Health::approve("b", {"x", "y"})), C::health(C::Health::approve("b", {"y", "x"})));
  EXPECT_EQ(C::health(C::Health::approve("b", {"x", "y"})), C::health(C::Health::approve("b", {"x", "y"})));
  EXPECT_NE(C::ping(), C::shutdown());
}

}  // namespace
