// The one-shot exchange and the accessibility road over it, judged on what a guest run gives back:
// a fake launcher stands in for the guest and echoes the request's id unless told otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/AXBridgeOneshotTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeOneshotTransport.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;

// The prefix that guest failures share in their description; expected texts without it belong to
// other kinds of error.
const std::string kGuestFailed = "The axbridge guest failed: ";
using vn::testing::runTask;
using vn::testing::thrownError;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Answers each launch with what `respond` makes of the request it was given.
class FakeLauncher final : public BridgeGuestLauncher {
 public:
  explicit FakeLauncher(std::function<InSimulatorToolOutput(const BridgeRequest&)> respond)
      : respond_(std::move(respond)) {}

  // The arguments are stored before they are checked, so a test can inspect the command line after
  // the run. An exception thrown by the response function leaves through the returned task, which
  // is how a launch that never starts is played.
  Task<InSimulatorToolOutput> launch(std::vector<std::string> arguments) override {
    arguments_ = arguments;
    // The command line is exactly the word rpc followed by the encoded request; decoding it here
    // lets the fake reply with the matching id.
    if (arguments.size() != 2 || arguments[0] != "rpc") throw std::logic_error("not an rpc command line");
    co_return respond_(BridgeRequest::decode(bytesOf(arguments[1])));
  }

  std::vector<std::string> arguments_;

 private:
  std::function<InSimulatorToolOutput(const BridgeRequest&)> respond_;
};

// The exit code of the process is given apart from the one inside the result, so a test can make
// the two agree or contradict each other. The stderr bytes stay empty.
InSimulatorToolOutput reply(const BridgeRequest& request, BridgeResult result, std::int32_t processExit) {
  return {BridgeResponse(request, std::move(result)).encoded(), {}, processExit};
}

BridgeResult settingResult(bool enabled) {
  return BridgeResult(0, std::nullopt, {BridgeAnswer::accessibility(BridgeAXAnswer::setting({enabled}))});
}

// Sends one fixed write through both transport layers and returns the text of the error that comes
// out. It suits only runs meant to fail. The fixed request is also why unparseable replies are
// labelled settings-set.
std::string sendError(std::function<InSimulatorToolOutput(const BridgeRequest&)> respond) {
  auto transport = std::make_shared<AXBridgeOneshotTransport>(
      SimulatorFrameworkBridgeOneshotTransport(std::make_shared<FakeLauncher>(std::move(respond))));
  return errorText(
      thrownError([&] { runTask(transport->send(BridgeAXRequest::deviceSettingWrite("voiceover", true))); }));
}

TEST(OneshotTransport, EachUnusableRunFailsWithItsOwnError) {
  struct Case {
    const char* name;
    std::function<InSimulatorToolOutput(const BridgeRequest&)> respond;
    // Only the start of the text is compared, so a row can leave out details that come from
    // elsewhere, such as the JSON parser's own message after the opening parenthesis.
    std::string expected;
  };
  const Case cases[] = {
      {"empty stdout with stderr",
       [](const BridgeRequest&) {
         // With nothing on stdout the failure is built from the exit code and stderr, and the
         // newline of stderr is kept as it came.
         return InSimulatorToolOutput{{}, bytesOf("boom\n"), 3};
       },
       kGuestFailed + "exit 3; boom\n"},
      {"no output at all",
       [](const BridgeRequest&) {
         return InSimulatorToolOutput{{}, {}, 0};
       },
       kGuestFailed + "exit 0; no output"},
      {"reported 1, exited 0",
       [](const BridgeRequest& r) { return reply(r, BridgeResult(1, std::string("no"), {}), 0); },
       kGuestFailed + "process exited with 0 after reporting 1"},
      {"not JSON",
       [](const BridgeRequest&) {
         return InSimulatorToolOutput{bytesOf("hello"), {}, 0};
       },
       kGuestFailed + "settings-set: unparseable guest response ("},
      {"wrong shape",
       [](const BridgeRequest&) {
         // This is valid JSON but an array, so it passes the parser and fails while being decoded
         // as a response; both stages end in the same error text.
         return InSimulatorToolOutput{bytesOf("[1,2]"), {}, 0};
       },
       kGuestFailed + "settings-set: unparseable guest response ("},
      {"another id",
       [](const BridgeRequest& r) {
         // Everything but the id is a good reply, exit code included, so the id check alone can
         // refuse it.
         return InSimulatorToolOutput{BridgeResponse(std::string("other"), settingResult(true)).encoded(), {}, 0};
       },
       "The guest's reply does not answer the request sent."},
      {"another version",
       [](const BridgeRequest& r) {
         auto output = reply(r, settingResult(true), 0);
         std::string text(output.stdout.begin(), output.stdout.end());
         // Swaps the version in the encoded text, because the reply is otherwise built by the real
         // encoder. The pattern is 11 characters long; if the encoder ever wrote it differently,
         // find would return npos and replace would throw instead of leaving the reply unaltered.
         text.replace(text.find("\"version\":5"), 11, "\"version\":4");
         return InSimulatorToolOutput{bytesOf(text), {}, 0};
       },
       "The guest protocol version 4 is not supported."},
      {"no accessibility answer, an error text",
       [](const BridgeRequest& r) { return reply(r, BridgeResult(0, std::string("it went wrong"), {}), 0); },
       kGuestFailed + "it went wrong"},
      {"no guest",
       [](const BridgeRequest&) -> InSimulatorToolOutput {
         // A failure of the launcher itself must pass through both layers unchanged, without the
         // guest failure prefix.
         throw SimulatorFrameworkBridgeError(SimulatorFrameworkBridgeError::BinaryMissing{});
       },
       "The SimulatorFrameworkBridge guest binary was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = sendError(c.respond);
    // Cuts the text to the length of the expected start, and prints it in full when the two
    // differ.
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
  }
}

TEST(OneshotTransport, ARunAnsweringWithItsReportedExitCodeSucceeds) {
  // The reported code and the process exit code are both 2, so the exchange counts as delivered: a
  // refusal by the guest is a result for the caller, not a transport error. Compare the row above
  // where 1 is reported and 0 returned.
  auto launcher = std::make_shared<FakeLauncher>(
      [](const BridgeRequest& r) { return reply(r, BridgeResult(2, std::string("refused"), {}), 2); });
  const SimulatorFrameworkBridgeOneshotTransport transport(launcher);
  const BridgeRequest request(BridgeCommand::ping(), "request-2");
  const auto exchanged = runTask(transport.exchange(request));
  EXPECT_EQ(exchanged.result.exitCode(), 2);
  EXPECT_EQ(exchanged.result.error(), "refused");
  // Encoding the received result again must give as many bytes as were counted, which ties the
  // reported size to the whole encoded response.
  EXPECT_EQ(exchanged.frameBytes,
            static_cast<std::int64_t>(BridgeResponse(request, exchanged.result).encoded().size()));
  EXPECT_EQ(launcher->arguments_, request.arguments());
}

TEST(OneshotTransport, TheAccessibilityAnswerComesBackWithTheReplySize) {
  // Declared before the transport because the launcher's lambda writes to it by reference during
  // the run.
  Bytes sent;
  auto transport = std::make_shared<AXBridgeOneshotTransport>(
      SimulatorFrameworkBridgeOneshotTransport(std::make_shared<FakeLauncher>([&](const BridgeRequest& r) {
        auto output = reply(r, settingResult(true), 0);
        sent = output.stdout;
        return output;
      })));
  const auto answered = runTask(transport->send(BridgeAXRequest::deviceSettingWrite("voiceover", true)));
  EXPECT_EQ(answered.answer, BridgeAXAnswer::setting({true}));
  EXPECT_EQ(answered.frameBytes, static_cast<std::int64_t>(sent.size()));
}

TEST(OneshotTransport, AccessibilityAnswerTakesTheFirstOfItsKindOrTheErrorText) {
  // The notification answer stands in front of the setting to show that answers of another kind
  // are skipped, not taken for a failure.
  const auto notification = BridgeAnswer::notificationSettings(BridgeNotificationSettings("com.example", std::nullopt));
  const auto setting = BridgeAnswer::accessibility(BridgeAXAnswer::setting({true}));
  EXPECT_EQ(accessibilityAnswer(BridgeResult(0, std::nullopt, {notification, setting})),
            BridgeAXAnswer::setting({true}));

  struct Case {
    std::optional<std::string> error;
    std::string expected;
  };
  // None of these results has an accessibility answer, so the error text becomes the message of
  // the guest failure; when no error text exists, a fixed sentence takes its place.
  for (const auto& c : {Case{std::string("guest said no"), "guest said no"}, Case{std::string(), ""},
                        Case{std::nullopt, "accessibility returned no answer"}}) {
    const auto error =
        vn::testing::thrown<AXBridgeError>([&] { accessibilityAnswer(BridgeResult(1, c.error, {notification})); });
    ASSERT_TRUE(std::holds_alternative<AXBridgeError::GuestFailure>(error.value()));
    EXPECT_EQ(std::get<AXBridgeError::GuestFailure>(error.value()).message, c.expected);
  }
}

}  // namespace
