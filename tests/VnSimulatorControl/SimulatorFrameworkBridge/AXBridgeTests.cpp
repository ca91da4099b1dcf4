/*
 * Pins how the axbridge client turns guest answers and failures into results and errors. The
 * tables compare complete description() strings, so a change of wording in an error has to be made
 * here too. Guest failures go through AXBridgeResponse::failure, typed answers through fromAnswer
 * or outcome, and raw bytes through AXBridgeReply::decoding. The timed send is run over a scripted
 * transport, whose shared event tells how the send it started came to its end.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeTransport.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using AXErrorKind = BridgeAXWire::ErrorKind;

// Message and kind are optional separately, because the mapping has a fallback for a missing
// message and another for a missing kind. The pid here is the one the guest reports, as distinct
// from the pid the caller asked about.
BridgeAXFailure failure(std::optional<std::string> message, std::optional<AXErrorKind> kind,
                        std::optional<std::int32_t> pid = std::nullopt) {
  BridgeAXFailure f;
  f.message = std::move(message);
  f.kind = kind;
  f.pid = pid;
  return f;
}

TEST(AXBridgeErrorTests, EachCaseRendersItsText) {
  // Three rows need care. The socket path holds 8 characters but 10 bytes, since each accented
  // letter takes two in UTF-8, and the text counts bytes. In GuestDiedBeforeBinding the signal
  // comes before the exit code: signal 0 with code 3 reads as an exit, while signal 9 with code 3
  // reads as a kill. With neither value the text says that no status was recorded.
  const std::vector<std::pair<AXBridgeError, std::string>> cases = {
      {AXBridgeError(AXBridgeError::ReaderUnavailable{"no runtime"}),
       "The axbridge guest reader could not bind the simulator's accessibility runtime: no runtime"},
      {AXBridgeError(AXBridgeError::FrontmostUnresolved{BridgeAXFrontmostMethod::centerPoint, "nothing there"}),
       "axbridge could not resolve the frontmost application using the " +
           std::string(rawValue(BridgeAXFrontmostMethod::centerPoint)) + " strategy: nothing there"},
      {AXBridgeError(AXBridgeError::ApplicationUnavailable{42}),
       "The axbridge guest found no readable application with pid 42"},
      {AXBridgeError(AXBridgeError::ApplicationUnavailable{std::nullopt}),
       "The axbridge guest found no readable application at that point"},
      {AXBridgeError(AXBridgeError::ApplicationNotResponding{std::nullopt}),
       "The application at that point did not respond to an accessibility request before it timed out"},
      {AXBridgeError(AXBridgeError::AssertionFailed{"read only"}), "The axbridge guest refused the write: read only"},
      {AXBridgeError(AXBridgeError::SocketPathTooLong{"/tmp/\xC3\xA9t\xC3\xA9", 104}),
       "The axbridge serve socket path is 10 bytes, over the 104-byte sockaddr_un limit, so no guest can be reached "
       "at it: /tmp/\xC3\xA9t\xC3\xA9"},
      {AXBridgeError(AXBridgeError::GuestDiedBeforeBinding{7, 0, 3, "/s"}),
       "The axbridge guest (pid 7) exited with code 3 before binding its serve socket at /s"},
      {AXBridgeError(AXBridgeError::GuestDiedBeforeBinding{7, 9, 3, "/s"}),
       "The axbridge guest (pid 7) was killed by signal 9 before binding its serve socket at /s"},
      {AXBridgeError(AXBridgeError::GuestDiedBeforeBinding{7, std::nullopt, std::nullopt, "/s"}),
       "The axbridge guest (pid 7) is gone, with no exit status recorded before binding its serve socket at /s"},
      {AXBridgeError(AXBridgeError::GuestFailure{"broken"}), "The axbridge guest failed: broken"},
      {AXBridgeError(AXBridgeError::GuestNotAnswering{2.5}), "The axbridge guest did not answer within 2.5s"},
      {AXBridgeError(AXBridgeError::BridgeUnavailable{}),
       "The SimulatorFrameworkBridge guest binary was not found in the companion Resources directory"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

// The kind picks the error, and a failure without a kind becomes a GuestFailure. A runtimeFailed
// or kindless failure gets a "pid N: " prefix when the caller gave a pid.
TEST(AXBridgeResponseTests, FailuresBecomeTheRoadsErrors) {
  struct Row {
    BridgeAXFailure failure;
    // The pid the caller asked about. It is the fallback when the failure has none: guest pid 5
    // with caller pid 1 reports 5, and without a guest pid the text says 1.
    std::optional<std::int32_t> pid;
    // FrontmostUnresolved needs a strategy to name. Without one the same failure becomes a plain
    // GuestFailure holding the bare message, with no pid prefix even though pid 3 was given.
    std::optional<BridgeAXFrontmostMethod> method;
    std::string expected;
  };
  const auto method = BridgeAXFrontmostMethod::windowServer;
  const Row rows[] = {
      {failure(std::nullopt, AXErrorKind::runtimeFailed), 42, std::nullopt,
       "The axbridge guest failed: pid 42: the guest reported a failure with no message"},
      {failure("bad", AXErrorKind::badRequest), std::nullopt, std::nullopt, "The axbridge guest failed: bad"},
      {failure("x", std::nullopt), 1, std::nullopt, "The axbridge guest failed: pid 1: x"},
      {failure("x", AXErrorKind::applicationUnavailable, 5), 1, std::nullopt,
       "The axbridge guest found no readable application with pid 5"},
      {failure("x", AXErrorKind::applicationUnavailable), 1, std::nullopt,
       "The axbridge guest found no readable application with pid 1"},
      {failure("x", AXErrorKind::applicationNotResponding), std::nullopt, std::nullopt,
       "The application at that point did not respond to an accessibility request before it timed out"},
      {failure("why", AXErrorKind::frontmostUnresolved), 3, method,
       "axbridge could not resolve the frontmost application using the " + std::string(rawValue(method)) +
           " strategy: why"},
      {failure("why", AXErrorKind::frontmostUnresolved), 3, std::nullopt, "The axbridge guest failed: why"},
      {failure("gone", AXErrorKind::readerUnavailable), 3, std::nullopt,
       "The axbridge guest reader could not bind the simulator's accessibility runtime: gone"},
      {failure("no", AXErrorKind::assertionFailed), 3, std::nullopt, "The axbridge guest refused the write: no"},
      {failure("cap", AXErrorKind::capabilityUnavailable), std::nullopt, std::nullopt,
       "The axbridge guest failed: cap"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(AXBridgeResponse::failure(row.failure, row.pid, row.method).description(), row.expected);
  }
}

TEST(AXBridgeResponseTests, OutcomesAndTheMismatchSentence) {
  BridgeAXSettingResponse enabled;
  enabled.enabled = true;
  EXPECT_TRUE(AXDeviceSettingResponse::fromAnswer(BridgeAXAnswer::setting(enabled)).enabled);
  try {
    // An answer of the wrong type must throw. The sentence names both the type that came and the
    // type that was expected, after the context "device setting".
    AXDeviceSettingResponse::fromAnswer(BridgeAXAnswer::tree({}));
    ADD_FAILURE();
  } catch (const AXBridgeError& error) {
    EXPECT_EQ(error.description(),
              "The axbridge guest failed: device setting: the guest answered with BridgeAXTreeResponse where "
              "BridgeAXSettingResponse was expected");
  }
  try {
    // Device settings belong to no application, so the fallback text appears here without the pid
    // prefix seen in the table above.
    AXDeviceSettingResponse::fromAnswer(BridgeAXAnswer::failure(failure(std::nullopt, AXErrorKind::runtimeFailed)));
    ADD_FAILURE();
  } catch (const AXBridgeError& error) {
    EXPECT_EQ(error.description(), "The axbridge guest failed: the guest reported a failure with no message")
        << "no pid prefix";
  }
  // Unlike fromAnswer, outcome hands a guest failure back as a value, so the caller can still look
  // at its kind.
  auto outcome = AXBridgeResponse::outcome<BridgeAXSettingResponse>(
      BridgeAXAnswer::failure(failure("x", AXErrorKind::badRequest)), "any");
  EXPECT_EQ(outcome.kind(), BridgeAXOutcome<BridgeAXSettingResponse>::Case::failure);

  try {
    AXBridgeReply::decoding(jsonBytes("not json"), BridgeAXRequest::displays());
    ADD_FAILURE();
  } catch (const AXBridgeError& error) {
    // The text after the bracket comes from the JSON parser, so just the part before it is
    // compared.
    EXPECT_TRUE(error.description().starts_with("The axbridge guest failed: displays: unparseable guest response ("))
        << error.description();
  }
  auto reply = AXBridgeReply::decoding(jsonEncoded(BridgeAXAnswer::setting(enabled)), BridgeAXRequest::displays());
  EXPECT_EQ(reply.answer, BridgeAXAnswer::setting(enabled));
  // frameBytes is the length of the encoded reply as received, not a size worked out from the
  // decoded answer.
  EXPECT_EQ(reply.frameBytes, static_cast<std::int64_t>(jsonEncoded(BridgeAXAnswer::setting(enabled)).size()));
}

// A transport whose send answers, fails or waits as told, and tells how it ended.
class ScriptedTransport final : public AXBridgeTransport {
 public:
  enum class Mode { answer, fail, hang };
  explicit ScriptedTransport(Mode mode) : mode_(mode) {}

  using AXBridgeTransport::send;
  // The using declaration above is needed because this override would otherwise hide the base
  // class's timed overload, which is the one the tests call.
  Task<AXBridgeReply> send(BridgeAXRequest) override { return sendOf(mode_, ended); }

  std::shared_ptr<AsyncEvent<bool>> ended = std::make_shared<AsyncEvent<bool>>();  // true when cancelled

 private:
  // Static, with its state passed by value, so the coroutine frame owns a share of the event and
  // doesn't touch the transport after it has started.
  static Task<AXBridgeReply> sendOf(Mode mode, std::shared_ptr<AsyncEvent<bool>> ended) {
    std::exception_ptr error;
    try {
      if (mode == Mode::fail) throw AXBridgeError(AXBridgeError::BridgeUnavailable{});
      // Cancellation surfaces here as an exception out of the sleep. Without it the hour is far
      // longer than the test's time limit.
      if (mode == Mode::hang) co_await sleepFor(std::chrono::hours(1));
      co_await sleepFor(std::chrono::milliseconds(10));
    } catch (...) {
      error = std::current_exception();
    }
    // The exception is kept and rethrown below so that this single line reports the end on each
    // path: false after an answer or an ordinary error, true after a cancellation.
    ended->happen(error && isCancellation(error));
    if (error) std::rethrow_exception(error);
    co_return AXBridgeReply{BridgeAXAnswer::setting({}), 3};
  }
  Mode mode_;
};

TEST(AXBridgeTransportTests, TheTimedSendAnswersTimesOutOrFailsAndCancelsItsTask) {
  auto answering = std::make_shared<ScriptedTransport>(ScriptedTransport::Mode::answer);
  // The answer takes about 10 ms against a limit of 5 seconds; frameBytes 3 shows that the reply
  // is the scripted one.
  EXPECT_EQ(runTask(answering->send(BridgeAXRequest::displays(), 5)).frameBytes, 3);

  auto hanging = std::make_shared<ScriptedTransport>(ScriptedTransport::Mode::hang);
  try {
    runTask(hanging->send(BridgeAXRequest::displays(), 0.3));
    ADD_FAILURE();
  } catch (const AXBridgeError& error) {
    EXPECT_EQ(error.description(), "The axbridge guest did not answer within 0.3s");
  }
  // The timeout may reach the caller before the cancelled send has unwound, so the event is
  // awaited rather than read at once.
  EXPECT_TRUE(runTask(hanging->ended->wait())) << "the started task is cancelled";

  auto failing = std::make_shared<ScriptedTransport>(ScriptedTransport::Mode::fail);
  try {
    runTask(failing->send(BridgeAXRequest::displays(), 5));
    ADD_FAILURE();
  } catch (const AXBridgeError& error) {
    // An error thrown before the limit must come through with its own case, not as
    // GuestNotAnswering.
    EXPECT_TRUE(std::holds_alternative<AXBridgeError::BridgeUnavailable>(error.value())) << "its own error";
  }
}

}  // namespace
