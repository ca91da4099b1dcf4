/*
 * Runs CoreDeviceSession against a test XPC service and checks both ways of using it, a single
 * read and a subscription. Each request names the behaviour the service should show and carries
 * the reply or the pushes it should send back, so a test states both sides in one place. Reads go
 * through decodeMotion, and the channel is expected to be invalidated whether they succeed or
 * fail. Subscriptions turn pushes into elements through element(), drain() gathers them with the
 * final error, and the answers the service got back show which pushes were acknowledged. The
 * fixtures set channel_ when a session is made, so it is looked at only after that.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceSession.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"
#include "tests/support/RunTask.h"
#include "tests/support/XPCTestService.h"

namespace {

using namespace vn;
using vn::testing::does;
using vn::testing::runTask;
namespace xpc = vnp::xpc;

// The payload expected under CoreDevice.output. hingeAngle is listed first, which is why an empty
// output is reported as missing that key and not deviceMotionState.
struct Motion {
  bool hingeAngle = false;
  bool deviceMotionState = false;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("hingeAngle", self.hingeAngle);
    c.field("deviceMotionState", self.deviceMotionState);
  }
};

// The reply travels inside the request under the key "answer", so a test decides what the session
// will have to decode.
xpc::ObjectRef answering(xpc::ObjectRef reply) {
  auto request = does("answer");
  xpc::as<xpc::Dictionary>(request)->set("answer", std::move(reply));
  return request;
}

std::shared_ptr<xpc::Dictionary> dictionary(std::initializer_list<std::pair<const char*, xpc::ObjectRef>> entries) {
  auto d = xpc::Dictionary::create();
  for (const auto& [key, value] : entries) d->set(key, value);
  return d;
}

// Unwraps the envelope and gives only its output; a reply that does not fit throws from decode,
// and the session's read has to turn that into its own error type.
Motion decodeMotion(const xpc::ObjectRef& reply) {
  return SimulatorCoreDevice::decode<CoreDeviceReply::Envelope<Motion>>(reply).output;
}

class CoreDeviceSessionTests : public ::testing::Test {
 protected:
  // Keeps the channel in the fixture so its lifecycle can still be checked once the session is
  // gone. Another call replaces it, so channel_ belongs to the latest session.
  std::shared_ptr<CoreDeviceSession<Motion>> session(double timeout) {
    channel_ = SimulatorXPCChannel::create(service_.connect(), service_.clientQueue);
    return CoreDeviceSession<Motion>::create(channel_, timeout);
  }

  // Runs a read that must fail and hands back its error for comparison. Only
  // SimulatorCoreDeviceError is caught: an exception of another type leaves the helper and fails
  // the test.
  SimulatorCoreDeviceError readFailure(xpc::ObjectRef request, double timeout = 20) {
    try {
      // The temporary session pointer lives until the end of this full expression, so the session
      // outlasts the read that runTask waits for.
      runTask(session(timeout)->read(request, decodeMotion));
    } catch (const SimulatorCoreDeviceError& error) {
      EXPECT_EQ(channel_->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
      return error;
    }
    ADD_FAILURE() << "read succeeded";
    // Reached only when the read returned normally. The failure is already recorded, so this value
    // just satisfies the return type, and the test fails even where TimedOut is the expected
    // error.
    return SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{});
  }

  vn::testing::XPCTestService service_;
  std::shared_ptr<SimulatorXPCChannel> channel_;
};

TEST_F(CoreDeviceSessionTests, ReadDecodesTheAnswerAndCancelsTheChannel) {
  auto output = dictionary({{"hingeAngle", xpc::Bool::create(false)}, {"deviceMotionState", xpc::Bool::create(true)}});
  auto motion = runTask(session(20)->read(answering(dictionary({{"CoreDevice.output", output}})), decodeMotion));
  EXPECT_TRUE(motion.deviceMotionState);
  EXPECT_FALSE(motion.hingeAngle);
  EXPECT_EQ(channel_->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
}

TEST_F(CoreDeviceSessionTests, ReadFailuresInCoreDeviceTerms) {
  // The service never answers here, so the test lasts as long as the limit; 0.2 keeps it short
  // where the other failures use the default 20.
  EXPECT_EQ(readFailure(does("silent"), 0.2), SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}));
  // Domain and code end up in one text: "com.example" with 4 becomes "com.example (4)".
  auto provider = dictionary({{"domain", xpc::String::create("com.example")}, {"code", xpc::Int64::create(4)}});
  EXPECT_EQ(readFailure(answering(dictionary({{"CoreDevice.error", provider}}))),
            SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"com.example (4)"}));
  // The output key is present but its dictionary is empty, so the envelope is accepted and the
  // failure comes from the first field inside it. The description therefore gives the whole path
  // down to hingeAngle.
  const auto malformed = readFailure(answering(dictionary({{"CoreDevice.output", xpc::Dictionary::create()}})));
  EXPECT_EQ(malformed.description(),
            "Invalid simulator CoreDevice response: CoreDevice.output.hingeAngle: Missing key hingeAngle");
  // Rethrowing is how the type behind an exception_ptr can be checked: the decoding error must
  // survive as the cause.
  EXPECT_THROW(std::rethrow_exception(malformed.underlying()), XPCDecodingError);
  // Failures of the channel itself, one by an error and one by a closed connection. The second
  // text is taken from the XPC error, so the test does not depend on its wording.
  const std::pair<const char*, std::string> channelFailures[] = {
      {"error", "unknown XPC error"},
      {"close", *xpc::Error::connectionInvalid()->description()},
  };
  for (const auto& [behaviour, text] : channelFailures) {
    const auto failure = readFailure(does(behaviour));
    EXPECT_EQ(failure.description(), "Simulator CoreDevice service unavailable: " + text);
    EXPECT_THROW(std::rethrow_exception(failure.underlying()), SimulatorXPCError);
  }
}

}  // namespace

namespace {

// Pushed messages {"n": i}; the element decoder skips 1 and fails on 99.
std::optional<std::int64_t> element(const xpc::ObjectRef& message) {
  // A message without "n" becomes the element -1 instead of failing, so it would show up in a
  // test's list of elements.
  auto n = xpc::as<xpc::Dictionary>(message)->getInt64("n").value_or(-1);
  if (n == 99) throw std::runtime_error("bad push");
  if (n == 1) return std::nullopt;
  return n;
}

xpc::ObjectRef pushes(std::initializer_list<std::int64_t> values) {
  auto list = xpc::Array::create();
  for (auto n : values) list->append(dictionary({{"n", xpc::Int64::create(n)}}));
  return list;
}

// How a stream went: the elements in order of arrival, and a null error when it ended normally.
struct Outcome {
  std::vector<std::int64_t> elements;
  std::exception_ptr error;
};

// Reads until the stream ends or throws. The elements taken before a throw are kept beside the
// error, so a test can check both. The stream is passed by value, so the coroutine holds it while
// suspended.
Task<Outcome> drain(std::shared_ptr<BufferedStream<std::int64_t>> stream) {
  Outcome outcome;
  try {
    for (;;) {
      auto next = co_await stream->next();
      if (!next) break;
      outcome.elements.push_back(*next);
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

// Gives an empty text for a null pointer, so a stream that ended without an error compares unequal
// to any expected message.
std::string errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class CoreDeviceSubscribeTests : public ::testing::Test {
 protected:
  // Subscribes and lets go of the session at once: the stream alone must carry the subscription.
  std::shared_ptr<BufferedStream<std::int64_t>> subscribe(xpc::ObjectRef request, double timeout) {
    auto channel = SimulatorXPCChannel::create(service_.connect(), service_.clientQueue);
    channel_ = channel;
    auto session = CoreDeviceSession<std::int64_t>::create(channel, timeout);
    return std::make_shared<BufferedStream<std::int64_t>>(
        session->subscribe(request, StreamBuffering::unbounded(), element));
  }

  // Describes a scripted stream: the pushes, whether a reply ends it, and optionally a second
  // batch in "after". The key "after" is left out altogether when there is no second batch.
  xpc::ObjectRef streamRequest(xpc::ObjectRef pushed, bool end, double firstDelay = 0, xpc::ObjectRef after = nullptr,
                               double afterDelay = 0) {
    auto request = xpc::as<xpc::Dictionary>(does("stream"));
    request->set("pushes", pushed);
    request->set("end", xpc::Bool::create(end));
    request->set("firstDelay", xpc::Double::create(firstDelay));
    request->set("afterDelay", xpc::Double::create(afterDelay));
    if (after) request->set("after", after);
    return request;
  }

  // What the service got back for its next `count` pushes: a dictionary for an acknowledgement,
  // an error where none came before the connection closed.
  std::vector<xpc::ObjectRef> answersToPushes(std::size_t count) {
    std::vector<xpc::ObjectRef> answers;
    while (answers.size() < count) {
      // An empty result means no more answers will come, so the list can be shorter than count;
      // tests that index into it check its size first.
      auto next = service_.acknowledgements().next();
      if (!next) break;
      answers.push_back(*next);
    }
    return answers;
  }

  vn::testing::XPCTestService service_;
  // Weak, so the fixture does not keep the channel alive and hide a stream that fails to hold on
  // to it.
  std::weak_ptr<SimulatorXPCChannel> channel_;
};

TEST_F(CoreDeviceSubscribeTests, PushesBecomeElementsAreAcknowledgedAndTheReplyEndsTheStream) {
  auto stream = subscribe(streamRequest(pushes({0, 1, 2}), true), 20);
  auto outcome = runTask(drain(stream));
  EXPECT_EQ(outcome.elements, (std::vector<std::int64_t>{0, 2}));  // 1 gives nothing, yet is acknowledged
  EXPECT_EQ(outcome.error, nullptr);
  for (const auto& answer : answersToPushes(3)) {
    auto ack = xpc::as<xpc::Dictionary>(answer);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->getBool("CoreDevice.XPCMessageKey.cancellationRequested"), false);
  }
}

TEST_F(CoreDeviceSubscribeTests, TheTimeLimitCoversOnlyTheFirstPush) {
  auto silent = subscribe(does("silent"), 0.3);
  EXPECT_EQ(errorText(runTask(drain(silent)).error), "Timed out waiting for the simulator CoreDevice reply");

  // The first push comes inside the limit, the second long after it: the stream is still open.
  auto slow = subscribe(streamRequest(pushes({3}), false, 0.5, pushes({4}), 2.0), 1.5);
  // The first push is due after 0.5 of the 1.5 allowed, the next a further 2.0 later. Receiving 4
  // shows that the limit stopped counting once 3 had arrived.
  EXPECT_EQ(runTask(slow->next()), 3);
  EXPECT_EQ(runTask(slow->next()), 4);
}

TEST_F(CoreDeviceSubscribeTests, AClosedConnectionEndsTheStream) {
  auto stream = subscribe(streamRequest(pushes({5}), false), 20);
  // Taking the element first proves the subscription is running before the connection is closed
  // under it.
  EXPECT_EQ(runTask(stream->next()), 5);
  // lock() yields a channel here only because the open stream still owns it.
  channel_.lock()->send(does("close"));
  EXPECT_EQ(errorText(runTask(drain(stream)).error),
            "Simulator CoreDevice service unavailable: Connection closed before the stream completed");
}

TEST_F(CoreDeviceSubscribeTests, AFailingElementEndsTheStreamUnacknowledged) {
  // No reply ends this stream, so the ending must come from the decoder throwing on 99.
  auto stream = subscribe(streamRequest(pushes({0, 99}), false), 20);
  auto outcome = runTask(drain(stream));
  EXPECT_EQ(outcome.elements, std::vector<std::int64_t>{0});
  EXPECT_EQ(errorText(outcome.error), "bad push");
  auto answers = answersToPushes(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]->type(), xpc::Type::Dictionary);
  EXPECT_EQ(answers[1], xpc::Error::connectionInvalid());  // 99 was never answered
}

TEST_F(CoreDeviceSubscribeTests, NothingAfterTheEndIsDeliveredOrAcknowledged) {
  // The reply that ends the stream comes between the two batches, so 9 is sent to a subscription
  // that is already over.
  auto stream = subscribe(streamRequest(pushes({8}), true, 0, pushes({9})), 20);
  auto outcome = runTask(drain(stream));
  EXPECT_EQ(outcome.elements, std::vector<std::int64_t>{8});
  EXPECT_EQ(outcome.error, nullptr);
  auto answers = answersToPushes(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]->type(), xpc::Type::Dictionary);
  EXPECT_EQ(answers[1], xpc::Error::connectionInvalid());
}

}  // namespace
