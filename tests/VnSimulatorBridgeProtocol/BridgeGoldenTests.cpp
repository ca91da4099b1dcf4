// Exact bytes of messages built in code, and golden texts that read and write back unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "BridgeTestSupport.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"

namespace {

using namespace vn;
using vn::testing::canonical;
using vn::testing::encodeText;

// Members are set by position, so a new member in the middle would shift the values after it. In
// the expected text the two defaults appear as maxDepth 100 and maxNodes 5000, the client type as
// the number 4, and the two nullopt members leave no key at all.
BridgeAXReadOptions xctestOptions() {
  return BridgeAXReadOptions{BridgeAXReadOptions::defaultMaxDepth,
                             BridgeAXReadOptions::defaultMaxNodes,
                             std::nullopt,
                             false,
                             BridgeAXTraversal::viewHierarchy,
                             std::nullopt,
                             BridgeAXClientType::xctest};
}

// Pins the writer's rules byte for byte. Keys are sorted at every level, whatever the argument
// order: the display inventory's third argument, false, comes out second as
// displayScopedQuiescence. An absent optional leaves out its key instead of writing null, but an
// empty list or map that is present is kept, as in "typeIDs":[] and "otherSettings":{}.
// Whole-numbered doubles keep a fraction (1.0), integers have none, and a slash is escaped. A
// change to one of these rules alters the text sent between both ends of the bridge.
TEST(BridgeGoldenTests, BuiltMessagesHaveExactBytes) {
  using AX = BridgeAXRequest;
  // The two numbers become x and y, and the four nullopt members must not show in the text. The
  // kind is written as an object with one key, the case name, whose payload holds the action as
  // "scroll-up".
  BridgeAXWriteRequest scroll{BridgeAXWriteRequest::Kind::perform(BridgeAXWire::Action::scrollUp),
                              10.5,
                              20.5,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
  // Each pair holds the actual text, then the expected one. The actual texts are encoded while the
  // vector is built, so an encoding error ends the test before any row is compared. In the dynamic
  // store row the bytes fb ff split into the six-bit groups 62, 63 and 60, giving "+/8=", and the
  // slash escape turns that into "+\/8=". The rectangle with an infinite width and a NaN height
  // drops both and keeps X and Y, whereas a request with a non-finite coordinate refuses to
  // encode.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {encodeText(BridgeRequest(BridgeCommand::ping(), "A1")), R"({"command":{"ping":{}},"id":"A1","version":5})"},
      {encodeText(BridgeResponse(std::optional<std::string>("A1"), BridgeResult(0, std::nullopt, {}))),
       R"({"id":"A1","result":{"answers":[],"exitCode":0},"version":5})"},
      {encodeText(BridgeRequest(
           BridgeCommand::proxy(BridgeCommand::Proxy::set("h", 1080, BridgeCommand::Proxy::Kind::socks)), "B2")),
       R"({"command":{"proxy":{"action":{"set":{"host":"h","kind":"socks","port":1080}}}},"id":"B2","version":5})"},
      {encodeText(BridgeCommand::notifications(BridgeCommand::Notifications::list(std::nullopt))),
       R"({"notifications":{"action":{"list":{}}}})"},
      {encodeText(BridgeCommand::health(BridgeCommand::Health::approve("com.x", {}))),
       R"({"health":{"action":{"approve":{"bundleID":"com.x","typeIDs":[]}}}})"},
      {encodeText(BridgeCommand::dynamicStore(BridgeCommand::DynamicStore::restore("k", Bytes{0xfb, 0xff}))),
       R"({"dynamicStore":{"action":{"restore":{"key":"k","snapshot":"+\/8="}}}})"},
      {encodeText(AX::deviceSettingWrite("reduce-motion", true)),
       R"({"deviceSettingWrite":{"enabled":true,"setting":"reduce-motion"}})"},
      {encodeText(AX::deviceSettingRead("reduce-motion")), R"({"deviceSettingRead":{"setting":"reduce-motion"}})"},
      {encodeText(AX::displays()), R"({"displays":{}})"},
      {encodeText(AX::displays().command()), R"({"accessibility":{"action":{"displays":{}}}})"},
      {encodeText(AX::read({321, xctestOptions(), std::nullopt})),
       R"({"read":{"options":{"clientType":4,"explainUnreachable":false,"maxDepth":100,"maxNodes":5000,"traversal":"view-hierarchy"},"pid":321}})"},
      {encodeText(AX::write(scroll)),
       R"({"write":{"request":{"kind":{"perform":{"action":"scroll-up"}},"x":10.5,"y":20.5}}})"},
      {encodeText(
           AX::hitTest({1, 2, std::nullopt, BridgeAXClientType::accessibilityInspector, std::nullopt, std::nullopt})),
       R"({"hitTest":{"clientType":11,"x":1.0,"y":2.0}})"},
      {encodeText(AX::quiescence(
           {std::nullopt, std::nullopt, std::nullopt, std::nullopt, BridgeAXFrontmostMethod::runningBoard, 0, 0})),
       R"({"quiescence":{"method":"runningboard","x":0.0,"y":0.0}})"},
      {encodeText(BridgeAXAnswer::failure({})), R"({"failure":{"reason":{}}})"},
      {encodeText(BridgeAXDisplayInventory{true, true, false, {{"u", 1}}}),
       R"({"displayScopedInteractions":true,"displayScopedQuiescence":false,"displayScopedTrees":true,"displays":[{"displayID":1,"uniqueID":"u"}]})"},
      {encodeText(
           BridgeAXRect(1, 2, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN())),
       R"({"X":1.0,"Y":2.0})"},
      {encodeText(BridgeHealthAnswer::nothingResolved(BridgeHealthAnswer::WriteAction::revoke, "com.x", {})),
       R"({"action":"revoke","bundleID":"com.x","error":"no resolvable HK types in request","ok":false,"unresolvedTypes":[]})"},
      {encodeText(BridgeHealthAnswer::timedOut(BridgeHealthAnswer::Action::list, "com.x", "late")),
       R"({"action":"list","bundleID":"com.x","completionStatus":"timedOut","error":"late","ok":false})"},
      {encodeText(BridgeNotificationSettings("com.x", std::nullopt)), R"({"bundleID":"com.x","found":false})"},
      {encodeText(BridgeNotificationSettings("com.x", BridgeNotificationSettings::Settings{true, 2, {}, {}})),
       R"({"allowsNotifications":true,"authorizationStatus":2,"bundleID":"com.x","found":true})"},
      {encodeText(BridgeAXQuiescenceEvent::state(BridgeAXWire::Quiescence::State::settling,
                                                 {BridgeAXWire::Quiescence::Signal::runLoopIdle}, 9)),
       R"({"state":{"busySignals":["run_loop_idle"],"pid":9,"state":"settling"}})"},
      {encodeText(BridgeAXSettingSnapshot{"reduce-motion", std::nullopt, {}}),
       R"({"otherSettings":{},"setting":"reduce-motion"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run lists every row that differs. Rows
  // have no label and are recognised by the printed texts.
  for (const auto& [actual, expected] : rows) EXPECT_EQ(actual, expected);
}

// Each text is already in the writer's form, so reading and writing it again changes no byte.
TEST(BridgeGoldenTests, GoldenTextsReencodeCanonically) {
  // The message types differ from row to row, but every canonical<T> has the same signature, so a
  // std::function can hold whichever one fits the text. The text is both the input and the
  // expected output.
  struct Row {
    std::function<std::string(std::string_view)> reencode;
    std::string text;
  };
  // The rows include values that a careless number type would change. The element identity
  // 18446744073709551615 is the largest unsigned 64-bit value and would be rounded up by one if it
  // passed through a double; the window display id 4294967295 is the largest unsigned 32-bit
  // value; pid -1 and role -3 need a sign. Partly filled objects must stay partial: an empty
  // child, a point with just X, a record without fields. A label given as the number 7 must come
  // back as a number and not as text. New rows need sorted keys, escaped slashes and no spaces.
  const std::vector<Row> rows = {
      {canonical<BridgeRequest>, R"({"command":{"ping":{}},"id":"A1","version":5})"},
      {canonical<BridgeRequest>, R"({"command":{"shutdown":{}},"id":"a\/b","version":5})"},
      {canonical<BridgeRequest>,
       R"({"command":{"accessibility":{"action":{"readFrontmost":{"displayID":2,"method":"center-point","options":{"attributes":["XC_kAXXCAttributeLabel"],"automationMode":true,"clientType":2,"explainUnreachable":true,"maxDepth":3,"maxNodes":4,"traversal":"single-fetch"},"x":1.5,"y":2.0}}}},"id":"C","version":5})"},
      {canonical<BridgeRequest>,
       R"({"command":{"accessibility":{"action":{"write":{"request":{"assertion":{"key":"XC_kAXXCAttributeValue","value":"v"},"attributes":[],"displayID":1,"kind":{"setValue":{"value":"hi"}},"pid":5,"x":1.0,"y":2.0}}}}},"id":"D","version":5})"},
      {canonical<BridgeRequest>,
       R"({"command":{"notifications":{"action":{"clearDelivered":{"bundleID":"b"}}}},"id":"E","version":5})"},
      {canonical<BridgeResponse>, R"({"id":"A1","result":{"answers":[],"error":"boom","exitCode":3},"version":5})"},
      {canonical<BridgeResponse>,
       R"({"id":"A1","result":{"answers":[{"accessibility":{"answer":{"setting":{"response":{"enabled":true}}}}},{"dynamicStoreSnapshot":{"propertyList":"AAE="}}],"exitCode":0},"version":5})"},
      {canonical<BridgeAnswer>,
       R"({"deliveredNotification":{"notification":{"body":"","bundleID":"b","date":12.5,"identifier":"i","subtitle":"","threadIdentifier":"t","title":"T"}}})"},
      {canonical<BridgeAnswer>,
       R"({"health":{"answer":{"action":"list","bundleID":"b","ok":true,"records":[{},{"identifier":"HKQuantityTypeIdentifierStepCount","readingAuthorizationAllowed":false,"sharingAuthorizationAllowed":true}]}}})"},
      {canonical<BridgeAnswer>, R"({"networkConfiguration":{"configuration":{"propertyList":"YnBsaXN0MDA="}}})"},
      {canonical<BridgeAXAnswer>,
       R"({"tree":{"response":{"automation":{"asserted":false,"enabled":true},"method":"window-server","modal":{"elementType":"alert","kind":"system","label":"L"},"phases":{"mach_round_trips":7,"traverse_ms":1.25},"pid":4,"tree":{"VnAttributeReadFailures":{"k":"v"},"VnElementIdentity":18446744073709551615,"VnExplainedBy":{"VnIsEnabled":false},"VnTranslatorRole":-3,"XC_kAXXCAttributeChildren":[{},{"XC_kAXXCAttributeLabel":7}],"XC_kAXXCAttributeFrame":{"Height":4.0,"Width":3.0,"X":1.0,"Y":2.0},"XC_kAXXCAttributeLabel":"OK","XC_kAXXCAttributeValue":0.5,"XC_kAXXCAttributeVisiblePoint":{"X":1.0},"XC_kAXXCAttributeWindowDisplayId":4294967295},"truncated":true}}})"},
      {canonical<BridgeAXAnswer>,
       R"({"hitTest":{"response":{"element":{"pid":1,"tree":{"XC_kAXXCAttributeIsVisible":true}}}}})"},
      {canonical<BridgeAXAnswer>, R"({"write":{"response":{"empty":{}}}})"},
      {canonical<BridgeAXAnswer>, R"({"quiescence":{"event":{"targetExited":{"pid":-1}}}})"},
      {canonical<BridgeAXAnswer>,
       R"({"settingSnapshot":{"snapshot":{"enabled":true,"otherSettings":{"button-shapes":{"failure":{"reason":{"error":"no","error_kind":"capability_unavailable"}}},"reduce-transparency":{"success":{"value":{"enabled":false}}}},"setting":"reduce-motion"}}})"},
      {canonical<BridgeAXAnswer>,
       R"({"failure":{"reason":{"ax_error":-25204,"effect":"unknown","error":"gone","error_kind":"application_unavailable","outstanding":true,"pid":12,"timeout_seconds":2.5}}})"},
      {canonical<BridgeAXAnswer>,
       R"({"displays":{"inventory":{"displayScopedInteractions":false,"displayScopedQuiescence":true,"displayScopedTrees":false,"displays":[]}}})"},
  };
  // A field lost in reading or writing shows up as a shorter text. Two fields swapped the same way
  // in both directions would cancel out here, which is why the test with built messages is needed
  // beside this one.
  for (const Row& row : rows) EXPECT_EQ(row.reencode(row.text), row.text);
}

}  // namespace
