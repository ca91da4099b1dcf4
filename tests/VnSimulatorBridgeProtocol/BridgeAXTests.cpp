/*
 * Pins down the JSON form of the accessibility bridge's requests, nodes and answers: exact
 * spellings, which input is refused and at which path, and which values count as equal. Most tests
 * go through three helpers: decodeText reads a value, encodeText writes one, and decodeFailure
 * hands back the error for text that must not decode. Tables pair an input with its expected
 * result and print the input when a row fails. A few tests at the end also cover conversion to and
 * from in-memory dictionaries, where unusable input gives an empty result instead of an exception.
 */
#include <gtest/gtest.h>

#include <limits>

#include "BridgeTestSupport.h"
#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "VnSimulatorBridgeProtocol/BridgeAXTranslatorAnswer.h"
#include "VnSimulatorBridgeProtocol/BridgeCommand.h"

namespace {

using namespace vn;
using vn::testing::decodeFailure;
using vn::testing::decodeText;
using vn::testing::encodeText;
namespace Wire = vn::BridgeAXWire;

TEST(BridgeAXWireTests, TextsAreExactAndCaseSensitive) {
  // The wire text is all lower case while the enumerator is not, so the enumerator's own spelling
  // must not read back.
  EXPECT_EQ(fromRawValue<Wire::Verb>("hittest"), Wire::Verb::hitTest);
  EXPECT_EQ(fromRawValue<Wire::Verb>("hitTest"), std::nullopt);
  EXPECT_EQ(fromRawValue<Wire::Verb>("setvalue"), Wire::Verb::setValue);
  EXPECT_EQ(rawValue(BridgeAXFrontmostMethod::runningBoard), "runningboard");
  EXPECT_EQ(rawValue(BridgeAXFrontmostMethod::windowServer), "window-server");
  EXPECT_EQ(rawValue(Wire::Action::scrollToVisible), "scroll-to-visible");
  EXPECT_EQ(rawValue(Wire::Quiescence::Signal::runLoopIdle), "run_loop_idle");
  EXPECT_EQ(rawValue(Wire::Quiescence::Event::touchesCompleted), "touches_completed");
  // This key ends in Id although the enumerator ends in ID; the next line shows that the other
  // spelling is refused.
  EXPECT_EQ(rawValue(Wire::Node::windowDisplayID), "XC_kAXXCAttributeWindowDisplayId");
  EXPECT_EQ(fromRawValue<Wire::Node>("XC_kAXXCAttributeWindowDisplayID"), std::nullopt);
  // The text is a real member of one enum and no member of the other, so an unfamiliar error kind
  // cannot slip through under this name.
  EXPECT_EQ(fromRawValue<Wire::Effect>("unknown"), Wire::Effect::unknown);
  EXPECT_EQ(fromRawValue<Wire::ErrorKind>("unknown"), std::nullopt);
  // The same key is spelled in two enums. Comparing them here catches a change made to only one.
  EXPECT_EQ(rawValue(BridgeAXFailure::CodingKeys::kind), rawValue(Wire::Envelope::errorKind));
  EXPECT_EQ(rawValue(BridgeAXGuestPhases::CodingKeys::traverseMilliseconds), rawValue(Wire::Phase::traverse));
  EXPECT_EQ(allCases<Wire::ErrorKind>().size(), 8u);
  EXPECT_EQ(allCases<Wire::Verb>().front(), Wire::Verb::displays);
}

TEST(BridgeAXWireTests, RequestKeysCarryTheirOptions) {
  // The verb has no flag, so asking for its argument gives an empty list even when a value is
  // passed.
  EXPECT_EQ(Wire::flag(Wire::Request::verb), std::nullopt);
  EXPECT_EQ(Wire::argument(Wire::Request::verb, "x"), std::vector<std::string>{});
  EXPECT_EQ(Wire::flag(Wire::Request::x), "--x");
  EXPECT_EQ(Wire::argument(Wire::Request::pid, "42"), (std::vector<std::string>{"--pid", "42"}));
  // The value stays a single argument despite its space, with no quotes added.
  EXPECT_EQ(Wire::argument(Wire::Request::quietWindowMs, "a b"),
            (std::vector<std::string>{"--quiet-window-ms", "a b"}));
  EXPECT_EQ(Wire::key(Wire::Request::displayID), "displayID");
}

TEST(BridgeAXWireTests, FixedAttributeLists) {
  const auto& list = Wire::defaultFetchList();
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(list.front(), "XC_kAXXCAttributeElementType");
  EXPECT_EQ(list.back(), "XC_kAXXCAttributeChildren");
  // Comparing addresses shows that repeated calls return the same list object and not a new copy.
  EXPECT_EQ(&list, &Wire::defaultFetchList());
  EXPECT_EQ(Wire::interactableAttributes().size(), 4u);
}

TEST(BridgeAXRequestTests, VerbsAndRetries) {
  using R = BridgeAXRequest;
  BridgeAXWriteRequest setValue;
  setValue.kind = BridgeAXWriteRequest::Kind::setValue("v");
  // Its kind is left at the default, which the table below expects to be sent as perform.
  BridgeAXWriteRequest press;
  struct Row {
    R request;
    std::string verb;
    bool mayRetry;
  };
  // The requests that only fetch something may be sent again after a failure. Writes, the settings
  // observer and the quiet wait may not.
  const std::vector<Row> rows = {
      {R::read({}), "describe", true},
      {R::readFrontmost({}), "describe", true},
      {R::hitTest({}), "hittest", true},
      {R::write(setValue), "setvalue", false},
      {R::write(press), "perform", false},
      {R::deviceSettingRead("s"), "settings-get", true},
      {R::deviceSettingWrite("s", true), "settings-set", false},
      {R::deviceSettingChanges("s"), "settings-observe", false},
      {R::quiescence({}), "quiet", false},
      {R::displays(), "displays", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(rawValue(row.request.verb()), row.verb);
    EXPECT_EQ(row.request.mayRetry(), row.mayRetry) << row.verb;
    // The command wrapped around a request has to give the same answer as the request itself.
    EXPECT_EQ(row.request.command().mayRetry(), row.mayRetry) << row.verb;
  }
  // Setting a value is idempotent and still may not be retried, as its row above says, so mayRetry
  // must not be derived from isIdempotent.
  EXPECT_TRUE(setValue.isIdempotent());
  EXPECT_FALSE(press.isIdempotent());
}

TEST(BridgeAXRequestTests, ClientTables) {
  // Numbers without a client give nothing: 9 is refused although 10 is valid. A raw number
  // therefore has to go through this lookup and not through a cast.
  EXPECT_EQ(requestingClientFromRawValue(9), std::nullopt);
  EXPECT_EQ(requestingClientFromRawValue(18), std::nullopt);
  EXPECT_EQ(requestingClientFromRawValue(10), BridgeAXRequestingClient::fullKeyboardAccess);
  EXPECT_EQ(allRequestingClients().back(), BridgeAXRequestingClient::switchControlScanner);
  EXPECT_EQ(clientTypeNamed("voiceOver"), BridgeAXClientType::voiceOver);
  EXPECT_EQ(static_cast<int>(*clientTypeNamed("voiceOver")), 7);
  EXPECT_EQ(clientTypeNamed("VoiceOver"), std::nullopt);
  EXPECT_EQ(clientTypeFromRawValue(12), std::nullopt);
  EXPECT_EQ(requestingClient(BridgeAXClientType::unidentified), BridgeAXRequestingClient::noClient);
  // The mapping does not follow names: switchControl becomes assistiveTouch, although the target
  // enum has a switchControlScanner.
  EXPECT_EQ(requestingClient(BridgeAXClientType::switchControl), BridgeAXRequestingClient::assistiveTouch);
  // The count covers the whole table, so one more or one fewer automated type is noticed even if
  // no line here names it.
  int automated = 0;
  for (BridgeAXClientType type : allClientTypes()) automated += deservesAutomation(type) ? 1 : 0;
  EXPECT_EQ(automated, 5);
  EXPECT_FALSE(deservesAutomation(BridgeAXClientType::noClient));
  EXPECT_TRUE(deservesAutomation(BridgeAXRequestingClient::typist));
  EXPECT_FALSE(deservesAutomation(BridgeAXRequestingClient::voiceOver));
}

TEST(BridgeAXRequestTests, ReadingRefusesIncompleteOrOutOfRangeRequests) {
  // These options lack maxDepth on purpose; the first row expects the error to name it.
  const std::string options =
      R"("options":{"clientType":4,"explainUnreachable":false,"maxNodes":5000,"traversal":"semantic"})";
  // An empty path means that the outermost object itself is at fault, here for holding two cases
  // or none. The display number 4294967296 is 2 to the power of 32, one more than 32 unsigned bits
  // can hold.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"read":{)" + options + R"(,"pid":1}})", "read.options.maxDepth"},
      {R"({"read":{"pid":1},"displays":{}})", ""},
      {"{}", ""},
      {R"({"hitTest":{"clientType":12,"x":1,"y":2}})", "hitTest.clientType"},
      {R"({"hitTest":{"clientType":-1,"x":1,"y":2}})", "hitTest.clientType"},
      {R"({"hitTest":{"clientType":1.5,"x":1,"y":2}})", "hitTest.clientType"},
      {R"({"hitTest":{"clientType":1,"displayID":4294967296,"x":1,"y":2}})", "hitTest.displayID"},
      {R"({"quiescence":{"method":"center_point","x":1,"y":2}})", "quiescence.method"},
      {R"({"write":{"request":{"kind":{"perform":{"action":"tap"}},"x":1,"y":2}}})",
       "write.request.kind.perform.action"},
  };
  for (const auto& [text, path] : rows) {
    EXPECT_EQ(decodeFailure<BridgeAXRequest>(text).codingPath(), path) << text;
  }
  EXPECT_EQ(decodeText<BridgeAXRequest>(R"({"displays":{}})"), BridgeAXRequest::displays());
  // Whole numbers read as doubles wherever a double is expected.
  EXPECT_EQ(
      decodeText<BridgeAXRequest>(R"({"hitTest":{"clientType":0,"x":1,"y":2}})"),
      BridgeAXRequest::hitTest({1.0, 2.0, std::nullopt, BridgeAXClientType::noClient, std::nullopt, std::nullopt}));
}

TEST(BridgeAXNodeTests, ScalarsReadInOrderTextBoolIntegerNumber) {
  // The spelling decides the case: 7 is an integer, while 7.0 and 1e2 are numbers although their
  // values are whole. 18446744073709551615 is too large for a signed 64-bit integer and so falls
  // through to number.
  const std::vector<std::pair<std::string, BridgeAXScalar>> rows = {
      {R"("7")", BridgeAXScalar::string("7")}, {"true", BridgeAXScalar::boolean(true)},
      {"7", BridgeAXScalar::integer(7)},       {"-7", BridgeAXScalar::integer(-7)},
      {"7.5", BridgeAXScalar::number(7.5)},    {"7.0", BridgeAXScalar::number(7.0)},
      {"1e2", BridgeAXScalar::number(100.0)},  {"18446744073709551615", BridgeAXScalar::number(18446744073709551615.0)},
  };
  for (const auto& [text, scalar] : rows) {
    auto node = decodeText<BridgeAXNode>(R"({"XC_kAXXCAttributeLabel":)" + text + "}");
    EXPECT_EQ(node.label, scalar) << text;
  }
  // An array fits none of the four forms, and the error names the key that holds it.
  EXPECT_EQ(decodeFailure<BridgeAXNode>(R"({"XC_kAXXCAttributeLabel":[]})").codingPath(), "XC_kAXXCAttributeLabel");
  EXPECT_THROW(encodeText(BridgeAXScalar::number(std::numeric_limits<double>::infinity())), JSONEncodingError);
}

TEST(BridgeAXNodeTests, AbsentNullAndUnknownKeys) {
  EXPECT_EQ(decodeText<BridgeAXNode>("{}"), BridgeAXNode{});
  EXPECT_EQ(encodeText(BridgeAXNode{}), "{}");
  // A null value and an unknown key both read as if nothing had been there.
  EXPECT_EQ(decodeText<BridgeAXNode>(R"({"XC_kAXXCAttributeIsVisible":null,"other":1})"), BridgeAXNode{});
  // Only the capital X is a key of the rectangle. The lower-case x is skipped as unknown, so the
  // result holds 1 and not 2.
  auto frame = decodeText<BridgeAXNode>(R"({"XC_kAXXCAttributeFrame":{"X":1,"x":2}})").frame;
  EXPECT_EQ(frame, BridgeAXRect(1, std::nullopt, std::nullopt, std::nullopt));

  // Empty is not the same as absent: both containers are written out, and after a round trip the
  // node still differs from a default one.
  BridgeAXNode empties;
  empties.children = std::vector<BridgeAXNode>{};
  empties.attributeReadFailures = std::map<std::string, std::string>{};
  EXPECT_EQ(encodeText(empties), R"({"VnAttributeReadFailures":{},"XC_kAXXCAttributeChildren":[]})");
  EXPECT_NE(decodeText<BridgeAXNode>(encodeText(empties)), BridgeAXNode{});

  // Paths join keys with dots and give array elements by index, so a null first child is reported
  // at XC_kAXXCAttributeChildren.0. Null is accepted for a field, as shown above, but not for an
  // element of the list.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"XC_kAXXCAttributeChildren":[null]})", "XC_kAXXCAttributeChildren.0"},
      {R"({"XC_kAXXCAttributeIsVisible":"yes"})", "XC_kAXXCAttributeIsVisible"},
      {R"({"VnTraits":-1})", "VnTraits"},
      {R"({"XC_kAXXCAttributeWindowDisplayId":4294967296})", "XC_kAXXCAttributeWindowDisplayId"},
      {R"({"VnExplainedBy":{"VnExplainedBy":{"VnIsEnabled":1}}})", "VnExplainedBy.VnExplainedBy.VnIsEnabled"},
  };
  for (const auto& [text, path] : bad) EXPECT_EQ(decodeFailure<BridgeAXNode>(text).codingPath(), path) << text;
}

TEST(BridgeAXNodeTests, ValueSemantics) {
  BridgeAXNode a;
  a.label = BridgeAXScalar::string("a");
  BridgeAXNode b;
  b.label = BridgeAXScalar::string("b");
  BridgeAXNode parent;
  // Both parents hold the same two children, so only their order can make them unequal.
  parent.children = std::vector<BridgeAXNode>{a, b};
  BridgeAXNode swapped;
  swapped.children = std::vector<BridgeAXNode>{b, a};
  EXPECT_NE(parent, swapped);

  BridgeAXNode original;
  original.explainedBy.setWrappedValue(a);
  // The copy must own its nested node: replacing the node in the copy may not show through in the
  // original.
  BridgeAXNode copy = original;
  EXPECT_EQ(copy, original);
  copy.explainedBy.setWrappedValue(b);
  EXPECT_EQ(original.explainedBy.wrappedValue(), a);
  EXPECT_NE(copy, original);

  // The constructor turns an infinite width into an absent one. Assigning to the field afterwards
  // bypasses that conversion, which leaves the writer as the last check.
  BridgeAXRect rect(1, 2, std::numeric_limits<double>::infinity(), std::nan(""));
  EXPECT_EQ(rect.width, std::nullopt);
  rect.width = std::numeric_limits<double>::infinity();  // stored as given, refused when written
  EXPECT_THROW(encodeText(rect), JSONEncodingError);
}

TEST(BridgeAXAnswerTests, FailureAnswers) {
  auto empty = decodeText<BridgeAXAnswer>(R"({"failure":{"reason":{}}})");
  EXPECT_FALSE(empty.succeeded());
  // Failure is the case at index 7 of the answer, so inserting or reordering cases means changing
  // this number. A failure with no details is valid and equals a default one.
  EXPECT_EQ(*empty.get<7>(), BridgeAXFailure{});
  EXPECT_EQ(encodeText(empty), R"({"failure":{"reason":{}}})");

  // The key on the wire is error_kind. The camel-case spelling is skipped as unknown while pid
  // beside it is still read; a wrong value under the right key is an error, as shown below.
  auto camel = decodeText<BridgeAXAnswer>(R"({"failure":{"reason":{"errorKind":"bad_request","pid":3}}})");
  EXPECT_EQ(camel.get<7>()->kind, std::nullopt);
  EXPECT_EQ(camel.get<7>()->pid, 3);
  EXPECT_THROW(decodeText<BridgeAXAnswer>(R"({"failure":{"reason":{"error_kind":"exploded"}}})"), JSONDecodingError);
  EXPECT_TRUE(decodeText<BridgeAXAnswer>(R"({"write":{"response":{"empty":{}}},"x":1})").succeeded());
}

TEST(BridgeAXAnswerTests, MalformedPayloadsFail) {
  // Each path ends at the innermost value at fault. Two cases in one response are charged to the
  // response that holds them, and a required key that is absent is named as if it were there.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"hitTest":{"response":{"element":{"pid":1,"tree":{}},"empty":{}}}})", "hitTest.response"},
      {R"({"hitTest":{"response":{"empty":true}}})", "hitTest.response.empty"},
      {R"({"hitTest":{"response":{"element":{"tree":{}}}}})", "hitTest.response.element.pid"},
      {R"({"write":{"response":{"written":{"pid":4294967296}}}})", "write.response.written.pid"},
      {R"({"quiescence":{"event":{"state":{"pid":1,"state":"quiet"}}}})", "quiescence.event.state.busySignals"},
      {R"({"quiescence":{"event":{"state":{"busySignals":["idle"],"pid":1,"state":"quiet"}}}})",
       "quiescence.event.state.busySignals.0"},
      {R"({"settingSnapshot":{"snapshot":{"setting":"s"}}})", "settingSnapshot.snapshot.otherSettings"},
      {R"({"tree":{"response":{"pid":1,"tree":{},"truncated":false,"phases":{"mach_round_trips":1.5}}}})",
       "tree.response.phases.mach_round_trips"},
      {R"({"setting":{}})", "setting.response"},
  };
  for (const auto& [text, path] : rows) EXPECT_EQ(decodeFailure<BridgeAXAnswer>(text).codingPath(), path) << text;
  // The path alone would not tell a surplus case from a wrong type, so the message is checked too.
  EXPECT_EQ(decodeFailure<BridgeAXAnswer>(rows[0].first).message(), "Invalid number of keys found, expected one.");

  // An empty busySignals list is accepted, so the row above fails because the key is absent and
  // not because there are no signals.
  auto quiet =
      decodeText<BridgeAXAnswer>(R"({"quiescence":{"event":{"state":{"busySignals":[],"pid":1,"state":"quiet"}}}})");
  EXPECT_EQ(quiet, BridgeAXAnswer::quiescence(BridgeAXQuiescenceEvent::state(Wire::Quiescence::State::quiet, {}, 1)));
}

TEST(BridgeAXAnswerTests, SnapshotEntriesMayFailAlone) {
  // One setting carries a failure in place of its value. The snapshot around it still decodes, and
  // the failure stays with its own entry.
  auto answer = decodeText<BridgeAXAnswer>(
      R"({"settingSnapshot":{"snapshot":{"enabled":true,"otherSettings":{"button-shapes":{"failure":{"reason":{}}}},"setting":"s"}}})");
  const auto& snapshot = *answer.get<5>();
  EXPECT_EQ(snapshot.enabled, true);
  EXPECT_EQ(snapshot.otherSettings.at("button-shapes").kind(), BridgeAXOutcome<BridgeAXSettingResponse>::Case::failure);
}

TEST(BridgeAXAnswerTests, TreeResponsesCompareEveryField) {
  BridgeAXTreeResponse a;
  a.pid = 1;
  BridgeAXTreeResponse b = a;
  // The two responses differ in phases alone, so the test fails if the comparison leaves that
  // field out.
  b.phases = BridgeAXGuestPhases{1.5, std::nullopt};
  EXPECT_NE(BridgeAXAnswer::tree(a), BridgeAXAnswer::tree(b));
  EXPECT_EQ(BridgeAXAnswer::tree(b), decodeText<BridgeAXAnswer>(encodeText(BridgeAXAnswer::tree(b))));
}

TEST(BridgeAXDisplayInventoryTests, OrderMattersAndPayloadMirrorsTheFields) {
  BridgeAXDisplayInventory one{true, false, true, {{"a", 1}, {"b", 2}}};
  // The same displays in another order make a different inventory.
  BridgeAXDisplayInventory other{true, false, true, {{"b", 2}, {"a", 1}}};
  EXPECT_NE(one, other);
  EXPECT_EQ(decodeText<BridgeAXDisplayInventory>(encodeText(one)), one);

  auto payload = one.payload();
  // The four entries are the three flags and the list of displays.
  EXPECT_EQ(payload.size(), 4u);
  EXPECT_EQ(payload.at("displayScopedTrees"), vnp::cf::Value(false));
  const auto& displays = *payload.at("displays").get<vnp::cf::Array>();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1], vnp::cf::Value(vnp::cf::Dict{{"uniqueID", "b"}, {"displayID", 2}}));
  // Without displays the key is still present and holds an empty array.
  EXPECT_EQ(*BridgeAXDisplayInventory{}.payload().at("displays").get<vnp::cf::Array>(), vnp::cf::Array{});

  // The first text lacks displayScopedTrees, and the second gives a display a negative number.
  for (
      std::string_view bad :
      {R"({"displayScopedInteractions":true,"displayScopedQuiescence":true,"displays":[]})",
       R"({"displayScopedInteractions":true,"displayScopedQuiescence":true,"displayScopedTrees":true,"displays":[{"displayID":-1,"uniqueID":"a"}]})"}) {
    EXPECT_THROW(decodeText<BridgeAXDisplayInventory>(bad), JSONDecodingError) << bad;
  }
}

TEST(BridgeAXModalTests, DictionaryForm) {
  using vnp::cf::Dict;
  EXPECT_EQ(BridgeAXModal::fromPayload({}), std::nullopt);
  EXPECT_EQ(BridgeAXModal::fromPayload(Dict{{"kind", "System"}, {"elementType", "alert"}}), std::nullopt);
  EXPECT_EQ(BridgeAXModal::fromPayload(Dict{{"kind", "app"}, {"elementType", 3}}), std::nullopt);
  // A label of the wrong type is dropped because the label is optional, whereas the wrong
  // elementType on the line before rejects the whole modal. The unknown x is ignored.
  auto modal = BridgeAXModal::fromPayload(Dict{{"kind", "app"}, {"elementType", "sheet"}, {"label", 5}, {"x", 1}});
  ASSERT_TRUE(modal);
  EXPECT_EQ(*modal, (BridgeAXModal{BridgeAXModal::Kind::app, "sheet", std::nullopt}));
  EXPECT_EQ(modal->payload().size(), 2u);
  EXPECT_EQ((BridgeAXModal{BridgeAXModal::Kind::system, "alert", "L"}.payload()),
            (std::map<std::string, std::string>{{"kind", "system"}, {"elementType", "alert"}, {"label", "L"}}));
  // The JSON reader throws for a bad kind where fromPayload returns nothing.
  EXPECT_THROW(decodeText<BridgeAXModal>(R"({"elementType":"a","kind":"App"})"), JSONDecodingError);
  EXPECT_EQ(decodeText<BridgeAXModal>(R"({"elementType":"a","kind":"app","label":null})").label, std::nullopt);
}

TEST(BridgeAXTranslatorAnswerTests, KeepsNumberKeysOnly) {
  using Any = BridgeAXAnyValue;
  auto text = [](std::string s) { return Any{std::move(s)}; };
  auto integer = [](std::int64_t i) { return Any{i}; };
  // No data and data that is not a dictionary give no answer at all; an empty dictionary, below,
  // gives an answer without values.
  EXPECT_FALSE(BridgeAXTranslatorAnswer::fromResultData(std::nullopt));
  EXPECT_FALSE(BridgeAXTranslatorAnswer::fromResultData(Any{Any::Array{}}));

  auto empty = BridgeAXTranslatorAnswer::fromResultData(Any{Any::Dictionary{}});
  ASSERT_TRUE(empty);
  for (auto attribute : BridgeAXTranslatorAttribute::allCases()) EXPECT_FALSE((*empty)[attribute]);

  // A key has to be a number. The text 60 is not converted, so this entry is dropped and the
  // answer stays empty.
  auto textKeys = BridgeAXTranslatorAnswer::fromResultData(Any{Any::Dictionary{{text("60"), text("x")}}});
  ASSERT_TRUE(textKeys);
  EXPECT_TRUE(textKeys->values.empty());

  // The key 60.7 is cut down to 60 and meets the integer key 60; the later entry wins, so the
  // value becomes second.
  auto answer = BridgeAXTranslatorAnswer::fromResultData(Any{Any::Dictionary{{integer(60), text("first")},
                                                                             {Any{60.7}, text("second")},
                                                                             {integer(63), text("sixty-three")},
                                                                             {integer(59), text("never looked up")}}});
  ASSERT_TRUE(answer);
  // Members are addressed by position, not by code. The codes 59 and 62 are left out, so position
  // 59 has code 60, position 61 has code 63 and position 127 has code 129.
  EXPECT_EQ((*answer)[*BridgeAXTranslatorAttribute::member(59)], text("second"));
  EXPECT_EQ((*answer)[*BridgeAXTranslatorAttribute::member(61)], text("sixty-three"));
  for (auto attribute : BridgeAXTranslatorAttribute::allCases()) {
    EXPECT_NE(attribute.code(), 59);
    EXPECT_NE(attribute.code(), 62);
  }
  EXPECT_EQ(BridgeAXTranslatorAttribute::member(127)->code(), 129);
  EXPECT_FALSE(BridgeAXTranslatorAttribute::member(128));
}

}  // namespace
