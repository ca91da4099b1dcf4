// Exchanges and streams of the persistent transport over a scripted connector: which connection
// a request uses, when it is dropped, and what is repeated.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using Transport = SimulatorFrameworkBridgePersistentTransport;
using vn::testing::eventually;
using vn::testing::runTask;

// What a scripted connection does with one round trip.
enum class Outcome { answer, broken, silent, undecodable, held };

// A successful result with a single accessibility answer; the flag lets the stream test send
// answers that differ.
BridgeResult axSettingResult(bool enabled) {
  return BridgeResult(0, std::nullopt,
                      {BridgeAnswer::accessibility(BridgeAXAnswer::setting(BridgeAXSettingResponse{enabled}))});
}

// Plays one connection from a list of outcomes, one taken per round trip; after the list runs out,
// each further round trip is answered normally. An empty script is therefore a healthy connection.
class ScriptedConnection final : public BridgeConnection {
 public:
  ScriptedConnection(std::deque<Outcome> outcomes, bool mayBeHeld, std::shared_ptr<AsyncEvent<void>> release,
                     std::shared_ptr<std::atomic<int>> holding)
      : outcomes_(std::move(outcomes)),
        mayBeHeld_(mayBeHeld),
        release_(std::move(release)),
        holding_(std::move(holding)) {}

  Task<Bytes> roundTrip(Bytes request, std::optional<double> receiveTimeout) override {
    // Decoding comes before the count, so a request that can't be decoded throws without being
    // counted as a round trip.
    const BridgeRequest decoded = BridgeRequest::decode(request);
    ++roundTrips;
    const Outcome outcome = outcomes_.empty() ? Outcome::answer : outcomes_.front();
    // The outcome is removed before it is acted on. A held round trip has thus used up its entry
    // while it waits, and another one on the same connection meanwhile gets the next entry.
    if (!outcomes_.empty()) outcomes_.pop_front();
    switch (outcome) {
      case Outcome::answer:
        break;
      case Outcome::broken:
        throw AXBridgeError(AXBridgeError::GuestFailure{"serve socket closed by peer"});
      case Outcome::silent:
        // Repeats the window it was given, or 30 when there was none, so a test can see from the
        // error text that the window reached the connection.
        throw AXBridgeError(AXBridgeError::GuestNotAnswering{receiveTimeout.value_or(30)});
      case Outcome::undecodable:
        // These two bytes are not JSON, so the round trip itself succeeds and the failure arises
        // only when the transport decodes the reply.
        co_return Bytes{'n', 'o'};
      case Outcome::held:
        // Until the test lets go, then the connection turns out broken.
        ++*holding_;
        // The count was raised just before this wait, so a test that sees it knows the request is
        // in flight. It is not lowered again afterwards.
        co_await release_->wait();
        throw AXBridgeError(AXBridgeError::GuestFailure{"serve socket closed by peer"});
    }
    co_return BridgeResponse(decoded, axSettingResult(true)).encoded();
  }
  // Tells the transport whether it may keep the connection for the next request or has to drop it
  // after this one.
  bool mayBeHeldBetweenRoundTrips() const override { return mayBeHeld_; }

  // Counts round trips begun, including those that fail, hang or are cancelled.
  int roundTrips = 0;

 private:
  std::deque<Outcome> outcomes_;
  bool mayBeHeld_;
  std::shared_ptr<AsyncEvent<void>> release_;
  std::shared_ptr<std::atomic<int>> holding_;
};

// Hands out one scripted connection per connection() call, in order.
class ScriptedConnector final : public BridgeConnector {
 public:
  ScriptedConnector(std::vector<std::deque<Outcome>> connections, bool mayBeHeld)
      : scripts_(std::move(connections)), mayBeHeld_(mayBeHeld) {}

  Task<std::shared_ptr<BridgeConnection>> connection() override {
    // The index is taken from the connections already made, before the gate is awaited. Attempts
    // counts at once and made grows only after the gate, so a closed gate shows one attempt and no
    // connection.
    const std::size_t index = made.size();
    ++attempts;
    if (gate) co_await gate->wait();
    // Past the end of the scripts a connection gets an empty one and answers everything. A surplus
    // connection therefore causes no error by itself; tests notice it by the size of made.
    auto connection = std::make_shared<ScriptedConnection>(
        index < scripts_.size() ? scripts_[index] : std::deque<Outcome>{}, mayBeHeld_, release, holding);
    made.push_back(connection);
    co_return connection;
  }
  // Leaves made and attempts untouched, which lets a stream test prove that no request connection
  // was opened.
  Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> streamConnection() override { co_return streamConnection_; }

  std::vector<std::shared_ptr<ScriptedConnection>> made;
  // Holds every connection attempt until it happens.
  std::shared_ptr<AsyncEvent<void>> gate;
  // Atomic because the test polls it while the transport's tasks run.
  std::atomic<int> attempts{0};
  // One event shared by all connections of this connector, so letting go releases each round trip
  // that is held.
  std::shared_ptr<AsyncEvent<void>> release = std::make_shared<AsyncEvent<void>>();
  // Round trips waiting for the release.
  std::shared_ptr<std::atomic<int>> holding = std::make_shared<std::atomic<int>>(0);
  // Stays null until a test sets it, which has to happen before a stream is opened.
  std::shared_ptr<SimulatorFrameworkBridgeConnection> streamConnection_;

 private:
  std::vector<std::deque<Outcome>> scripts_;
  bool mayBeHeld_;
};

// The two commands stand for the two policies under test: a read may be sent again after a broken
// connection, while a write may not, since the guest could already have carried it out.
const BridgeCommand kRead = BridgeCommand::accessibility(BridgeAXRequest::deviceSettingRead("reduce-motion"));
const BridgeCommand kWrite = BridgeCommand::notifications(BridgeCommand::Notifications::approve("com.example.a"));

// Folds success and failure into one string so that a table row can list them side by side. Only
// the library's own Error is turned into text; other exceptions escape and fail the test.
std::string outcomeOf(Transport& transport, const BridgeCommand& command, std::optional<double> window = {}) {
  try {
    runTask(transport.exchange(BridgeRequest(command, "request-1"), window));
    return "ok";
  } catch (const Error& error) {
    return error.description();
  }
}

TEST(PersistentExchangeTests, WhichConnectionEachRequestUses) {
  const std::string closed = "The axbridge guest failed: serve socket closed by peer";
  struct Case {
    const char* name;
    bool mayBeHeld;
    std::vector<std::deque<Outcome>> connections;
    std::vector<BridgeCommand> requests;
    std::vector<std::string> outcomes;  // "ok" or the start of the error's text
    // The length of this list matters as much as its numbers, since it fixes how many connections
    // were opened.
    std::vector<int> roundTripsPerConnection;
  };
  // In the row with a broken read, the first connection sees one failed round trip; the second
  // gets the repetition and then the second read, hence {1, 2}. In the row with a broken write,
  // the failure reaches the caller and the following read opens the second connection, hence {1,
  // 1}. A silent guest also costs the connection, but even a read is not sent again after its
  // window has passed.
  const std::vector<Case> cases{
      {"a private connection is kept", true, {{}}, {kRead, kRead, kWrite}, {"ok", "ok", "ok"}, {3}},
      {"a shared one is dropped after each request", false, {{}, {}}, {kRead, kWrite}, {"ok", "ok"}, {1, 1}},
      {"shutdown drops a private one", true, {{}, {}}, {BridgeCommand::shutdown(), kRead}, {"ok", "ok"}, {1, 1}},
      {"a broken read is repeated once on a fresh connection",
       true,
       {{Outcome::broken}, {}},
       {kRead, kRead},
       {"ok", "ok"},
       {1, 2}},
      {"a read broken twice fails with the second failure",
       true,
       {{Outcome::broken}, {Outcome::silent}},
       {kRead},
       {"The axbridge guest did not answer within 2"},
       {1, 1}},
      {"a broken write is not repeated", true, {{Outcome::broken}, {}}, {kWrite, kRead}, {closed, "ok"}, {1, 1}},
      {"a read past its window is not repeated",
       true,
       {{Outcome::silent}, {}},
       {kRead, kRead},
       {"The axbridge guest did not answer within 2", "ok"},
       {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto connector = std::make_shared<ScriptedConnector>(c.connections, c.mayBeHeld);
    // Connector and transport are new for each row, so a connection kept by one row can't serve
    // the next.
    auto transport = std::make_shared<Transport>(connector);
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      // The window of 2 seconds is what appears in the expected texts ending in "within 2"; the
      // scripted guest reports it without really waiting.
      const std::string outcome = outcomeOf(*transport, c.requests[i], 2.0);
      // An rfind that may only match at position 0 is a test for a prefix, so the expected text
      // can stop before the end of the message.
      EXPECT_EQ(outcome.rfind(c.outcomes[i], 0), 0u) << outcome;
    }
    std::vector<int> roundTrips;
    for (const auto& connection : connector->made) roundTrips.push_back(connection->roundTrips);
    EXPECT_EQ(roundTrips, c.roundTripsPerConnection);
  }
}

TEST(PersistentExchangeTests, AccessibilityRepliesAndTheirFailures) {
  // The first connection answers the first read and garbles the second; the replacement garbles
  // the repetition as well, so the error has to reach the caller.
  auto connector = std::make_shared<ScriptedConnector>(
      std::vector<std::deque<Outcome>>{{Outcome::answer, Outcome::undecodable}, {Outcome::undecodable}}, true);
  auto transport = std::make_shared<Transport>(connector);
  const BridgeAXRequest read = BridgeAXRequest::deviceSettingRead("reduce-motion");
  const AXBridgeReply reply = runTask(transport->send(read, 5));
  EXPECT_EQ(reply.answer, BridgeAXAnswer::setting(BridgeAXSettingResponse{true}));
  EXPECT_GT(reply.frameBytes, 0);

  // An undecodable reply drops the kept connection; the repetition gets the same from a fresh one.
  const auto unparseable = vn::testing::thrown<AXBridgeError>([&] { runTask(transport->send(read)); });
  ASSERT_TRUE(std::holds_alternative<AXBridgeError::GuestFailure>(unparseable.value()));
  EXPECT_NE(unparseable.description().find("unparseable guest response"), std::string::npos);
  // Two connections and no third: the repetition happens once, even when it fails in the same way.
  EXPECT_EQ(connector->made.size(), 2u);
}

TEST(PersistentExchangeTests, ConcurrentReadsShareOneConnectionAttempt) {
  auto connector = std::make_shared<ScriptedConnector>(std::vector<std::deque<Outcome>>{{}, {}}, true);
  // With the gate in place the first attempt stays unfinished, so both reads can be under way
  // before there is a connection to keep.
  connector->gate = std::make_shared<AsyncEvent<void>>();
  auto transport = std::make_shared<Transport>(connector);
  const BridgeAXRequest read = BridgeAXRequest::deviceSettingRead("reduce-motion");
  const auto first = spawn(Strand(), transport->send(read));
  const auto second = spawn(Strand(), transport->send(read));
  // Waits until the transport has asked for a connection; opening the gate lets that attempt
  // finish for the reads waiting on it.
  ASSERT_TRUE(eventually([&] { return connector->attempts == 1; }));
  connector->gate->happen();
  runTask(first.value());
  runTask(second.value());
  // Both reads succeed over a single connection, which therefore counts two round trips. A second
  // attempt would show here as another entry in made.
  ASSERT_EQ(connector->made.size(), 1u);
  EXPECT_EQ(connector->made[0]->roundTrips, 2);
}

TEST(PersistentExchangeTests, ACancelledReadIsNotRepeated) {
  auto connector = std::make_shared<ScriptedConnector>(std::vector<std::deque<Outcome>>{{Outcome::held}}, true);
  auto transport = std::make_shared<Transport>(connector);
  const auto read = spawn(Strand(), transport->exchange(BridgeRequest(kRead, "request-1")));
  // Cancelling has to wait until the round trip is held, otherwise the read could be cancelled
  // before it reached the connection and the test would say nothing about repetition.
  ASSERT_TRUE(eventually([&] { return *connector->holding == 1; }));
  // The release never happens in this test, so only the cancellation can end the wait.
  read.cancel();
  EXPECT_THROW(
      {
        try {
          runTask(read.value());
        } catch (...) {
          // The inner handler checks that the exception is a cancellation, then throws it on so
          // that EXPECT_THROW sees it too.
          EXPECT_TRUE(isCancellation(std::current_exception()));
          throw;
        }
      },
      std::exception);
  // A read is normally repeated on a fresh connection, so one connection with one round trip shows
  // that cancellation is kept apart from a broken connection.
  ASSERT_EQ(connector->made.size(), 1u);
  EXPECT_EQ(connector->made[0]->roundTrips, 1);
}

TEST(PersistentExchangeTests, ALateFailureOfAnOldConnectionLeavesTheNewerOne) {
  // The write waits on the first connection; a read breaks it meanwhile and moves to a second.
  auto connector =
      std::make_shared<ScriptedConnector>(std::vector<std::deque<Outcome>>{{Outcome::held, Outcome::broken}, {}}, true);
  auto transport = std::make_shared<Transport>(connector);
  const auto write = spawn(Strand(), transport->exchange(BridgeRequest(kWrite, "request-1")));
  // Makes sure the write has taken the held outcome; if the read came first, it would take that
  // one and the script would run in the wrong order.
  ASSERT_TRUE(eventually([&] { return *connector->holding == 1; }));
  // The read shares the first connection, draws the broken outcome, and succeeds when repeated on
  // the second connection, which is now the one kept.
  EXPECT_EQ(outcomeOf(*transport, kRead), "ok");
  // Only now does the write fail, on a connection that has already been replaced. The transport
  // must drop a connection only if it is still the one that failed.
  connector->release->happen();
  EXPECT_THROW(runTask(write.value()), AXBridgeError);

  EXPECT_EQ(outcomeOf(*transport, kRead), "ok");
  ASSERT_EQ(connector->made.size(), 2u);
  // The second connection carries the repeated read and this last one, which makes two. Had the
  // late failure dropped it, a third connection would have been made.
  EXPECT_EQ(connector->made[1]->roundTrips, 2);
}

// A stream connection over a socket pair whose guest end the test writes.
struct StreamingGuest {
  StreamingGuest() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The connection takes over the first end of the pair; the test keeps the other and speaks for
    // the guest through it.
    connection = std::make_shared<SimulatorFrameworkBridgeConnection>(vnp::posix::Descriptor(ends[0]),
                                                                      BridgeGuestOwnership::shared(std::nullopt));
    peer.reset(ends[1]);
  }
  // Waits for the guest thread, which uses this object's members. answer must have been called
  // exactly once by then, because joining a thread that was never started throws, and doing so in
  // a destructor ends the process.
  ~StreamingGuest() { script.join(); }

  // Reads the request, answers with each result, then closes. A stream that ends at a result it
  // refuses may close before the later answers are written: their write then fails, as a guest's would.
  void answer(std::vector<BridgeResult> results) {
    // The results are copied into the thread because the parameter is gone once answer returns,
    // while the thread is still waiting for the request.
    script = std::thread([this, results] {
      // Blocks until the transport has sent its request, whose id each answer must carry.
      const BridgeRequest request = BridgeRequest::decode(IPCSocket::readFrame(peer.get()));
      try {
        for (const auto& result : results) IPCSocket::writeFrame(peer.get(), BridgeResponse(request, result).encoded());
      } catch (const IPCError&) {
      }
      // Closing between frames is what ends the stream normally, so this must come after the last
      // answer.
      peer.reset();
    });
  }

  std::shared_ptr<SimulatorFrameworkBridgeConnection> connection;
  vnp::posix::Descriptor peer;
  std::thread script;
};

// Collects a stream up to its end, which next signals with nullopt; a failure leaves through the
// task instead. The parameters are taken by value so that the coroutine holds the transport and
// the request itself across its suspensions.
Task<std::vector<BridgeAXAnswer>> drain(std::shared_ptr<Transport> transport, BridgeAXRequest request) {
  BufferedStream<BridgeAXAnswer> answers = co_await transport->stream(request);
  std::vector<BridgeAXAnswer> received;
  while (std::optional<BridgeAXAnswer> answer = co_await answers.next()) received.push_back(*answer);
  co_return received;
}

TEST(PersistentExchangeTests, StreamsEndWithTheirGuest) {
  const BridgeAXRequest changes = BridgeAXRequest::deviceSettingChanges("state-settings");
  {
    SCOPED_TRACE("three answers, then a clean close");
    StreamingGuest guest;
    auto connector = std::make_shared<ScriptedConnector>(std::vector<std::deque<Outcome>>{}, true);
    connector->streamConnection_ = guest.connection;
    guest.answer({axSettingResult(true), axSettingResult(false), axSettingResult(true)});
    const auto answers = runTask(drain(std::make_shared<Transport>(connector), changes));
    EXPECT_EQ(answers.size(), 3u);
    // The stream ran over its own connection and opened none for ordinary requests.
    EXPECT_TRUE(connector->made.empty());
  }
  {
    SCOPED_TRACE("a result with no answer");
    StreamingGuest guest;
    auto connector = std::make_shared<ScriptedConnector>(std::vector<std::deque<Outcome>>{}, true);
    connector->streamConnection_ = guest.connection;
    // The middle result reports success but holds no answer, which must end the stream with an
    // error instead of being skipped. The third result is there to show that nothing after the
    // refused one is needed.
    guest.answer({axSettingResult(true), BridgeResult(0, std::nullopt, {}), axSettingResult(true)});
    const auto error =
        vn::testing::thrown<AXBridgeError>([&] { runTask(drain(std::make_shared<Transport>(connector), changes)); });
    // Compares with the description of a freshly built error, so the test fixes the message
    // without repeating the prefix.
    EXPECT_EQ(error.description(),
              AXBridgeError(AXBridgeError::GuestFailure{"accessibility returned no answer"}).description());
  }
}

}  // namespace
