/*
 * Exercises the XPC channel, and the connection and connector beneath it, against a test service
 * whose behaviour is chosen by the message built with does(). Events reach the handler given to
 * activate, which pushes their kinds into an inbox where the test thread waits, while replies and
 * failures come back through the request task. The tests follow a channel from activation through
 * interruption to invalidation, then cover deadlines, cancellation and the release of answers.
 * Connecting is tested apart, with lookups that return a port, an error or an unusable port.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <future>
#include <vector>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnection.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "tests/support/XPCTestService.h"

namespace {

using vn::testing::raisesCancellation;
using vn::testing::thrown;
using namespace vn;
using vn::testing::runTask;
namespace xpc = vnp::xpc;
using vn::testing::Inbox;
using TestService = vn::testing::XPCTestService;
using namespace std::chrono_literals;

using vn::testing::does;

// The channel comes back not yet activated, so each test decides whether to activate it or to
// cancel it first.
std::shared_ptr<SimulatorXPCChannel> channelTo(TestService& service) {
  return SimulatorXPCChannel::create(service.connect(), service.clientQueue);
}

using Events = std::shared_ptr<Inbox<SimulatorXPCEvent::Kind>>;
// The handler shares ownership of the inbox, so an event that arrives after the test body has
// ended still has somewhere to go. Only the kind is kept.
SimulatorXPCChannel::EventHandler into(Events events) {
  return [events](const SimulatorXPCEvent& event) { events->push(event.kind); };
}

// Turns the expected throw into a value that can be compared. If the request succeeds, the test
// has already been marked failed, and the error returned at the end merely satisfies the return
// type.
SimulatorXPCError requestFailure(const std::shared_ptr<SimulatorXPCChannel>& channel, xpc::ObjectRef message,
                                 double timeout) {
  try {
    runTask(channel->request(message, timeout));
  } catch (const SimulatorXPCError& error) {
    return error;
  }
  ADD_FAILURE() << "the request succeeded";
  return SimulatorXPCError(SimulatorXPCError::Invalidated{});
}

// An interruption is reported but leaves the channel active, and the echo after it is answered on
// the same channel. Invalidation is final: a later send throws straight away.
TEST(SimulatorXPCChannelTests, EventsInterruptionAndInvalidation) {
  TestService service;
  auto channel = channelTo(service);
  auto events = std::make_shared<Inbox<SimulatorXPCEvent::Kind>>();
  auto ignored = std::make_shared<Inbox<SimulatorXPCEvent::Kind>>();
  channel->activate(into(events));
  channel->activate(into(ignored));  // only the first handler counts
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::active);

  channel->send(does("push"));
  EXPECT_EQ(events->next(), SimulatorXPCEvent::Kind::message);
  channel->send(does("interrupt"));
  EXPECT_EQ(events->next(), SimulatorXPCEvent::Kind::interrupted);
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::active);
  EXPECT_TRUE(xpc::as<xpc::Dictionary>(runTask(channel->request(does("echo"), 20))));

  channel->send(does("close"));
  EXPECT_EQ(events->next(), SimulatorXPCEvent::Kind::invalidated);
  // Read as soon as the event is heard, so the channel has to change its lifecycle before it calls
  // the handler.
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
  EXPECT_EQ(ignored->size(), 0u);
  {
    auto error = thrown<SimulatorXPCError>([&] { channel->send(does("echo")); });
    EXPECT_EQ(error, SimulatorXPCError(SimulatorXPCError::Invalidated{}));
    EXPECT_EQ(error.description(), "the connection has been invalidated");
  }
}

// The three failures run on one channel, and the closing one must come last because it invalidates
// the channel. The 20 second limits keep a time-out from being mistaken for the other two.
TEST(SimulatorXPCChannelTests, RequestFailures) {
  TestService service;
  auto channel = channelTo(service);
  channel->activate([](const SimulatorXPCEvent&) {});

  auto timedOut = requestFailure(channel, does("silent"), 0.2);
  EXPECT_EQ(timedOut, SimulatorXPCError(SimulatorXPCError::TimedOut{}));
  EXPECT_EQ(timedOut.description(), "no reply before the deadline");

  // An error sent as the reply fails this request alone; the channel stays active.
  EXPECT_EQ(requestFailure(channel, does("error"), 20),
            SimulatorXPCError(SimulatorXPCError::PeerUnavailable{"unknown XPC error"}));
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::active);

  auto invalid = requestFailure(channel, does("close"), 20);
  // A request that is pending when the connection closes gets PeerUnavailable with XPC's own
  // description, not the Invalidated that a send on a dead channel throws.
  EXPECT_TRUE(std::holds_alternative<SimulatorXPCError::PeerUnavailable>(invalid.value()));
  EXPECT_EQ(invalid.description(), *xpc::Error::connectionInvalid()->description());
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
}

TEST(SimulatorXPCChannelTests, AReplyAfterTheDeadlineIsDropped) {
  TestService service;
  auto channel = channelTo(service);
  channel->activate([](const SimulatorXPCEvent&) {});
  // The reply is held back for 0.3 s while the request waits 0.05 s, so it arrives about a quarter
  // of a second too late.
  auto late = xpc::as<xpc::Dictionary>(does("stream"));
  late->set("end", xpc::Bool::create(true));
  late->set("firstDelay", xpc::Double::create(0.3));
  EXPECT_EQ(requestFailure(channel, late, 0.05), SimulatorXPCError(SimulatorXPCError::TimedOut{}));
  // The reply comes once the request has ended: it is dropped, and the channel goes on. The next
  // reply follows it on the connection, so the channel has heard it by then.
  ASSERT_TRUE(service.ends().next());
  EXPECT_TRUE(xpc::as<xpc::Dictionary>(runTask(channel->request(does("echo"), 20))));
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::active);
}

// Waits to be cancelled, then asks: the request must see the cancellation itself.
Task<xpc::ObjectRef> requestOnceCancelled(std::shared_ptr<std::promise<void>> started,
                                          std::shared_ptr<SimulatorXPCChannel> channel) {
  // By default an asio coroutine throws at its next co_await once cancelled. With that turned off,
  // control gets past the sleep and reaches the request, which must then notice the cancellation.
  co_await asio::this_coro::throw_if_cancelled(false);
  // Tells the test that the coroutine is running, so that the cancel does not arrive before it has
  // started.
  started->set_value();
  bool cancelled = false;
  try {
    co_await sleepFor(120.0);
  } catch (...) {
    // The cancellation is swallowed here and only noted, so that the request below still runs.
    cancelled = isCancellation(std::current_exception());
  }
  // Not a cancellation error, so a sleep that ended for another reason cannot pass for the
  // expected result.
  if (!cancelled) throw std::runtime_error("the sleep ended without cancellation");
  co_return co_await channel->request(does("echo"), 20);
}

TEST(SimulatorXPCChannelTests, ACancelledTaskSendsNothing) {
  TestService service;
  auto channel = channelTo(service);
  channel->activate([](const SimulatorXPCEvent&) {});
  auto started = std::make_shared<std::promise<void>>();
  auto running = started->get_future();
  Strand strand;
  auto handle = spawn(strand, requestOnceCancelled(started, channel));
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  handle.cancel();
  EXPECT_TRUE(raisesCancellation([&] { runTask(handle.value()); }));
  runTask(channel->request(does("echo"), 20));
  // The one request counted is the echo just answered. Had the cancelled task sent its own, it
  // would have gone out earlier on the same connection and made two.
  EXPECT_EQ(service.requests().size(), 1u);
}

// After the cancel, activating neither revives the channel nor delivers an event, not even the
// invalidation. A request then fails with PeerUnavailable.
TEST(SimulatorXPCChannelTests, CancelResumesAndEndsANeverActivatedChannel) {
  TestService service;
  auto channel = channelTo(service);
  channel->cancel();
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
  auto events = std::make_shared<Inbox<SimulatorXPCEvent::Kind>>();
  channel->activate(into(events));
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
  runTask(channel->sendBarrier());  // barriers still pass on a cancelled connection
  EXPECT_TRUE(
      std::holds_alternative<SimulatorXPCError::PeerUnavailable>(requestFailure(channel, does("echo"), 20).value()));
  EXPECT_EQ(events->size(), 0u);
}

TEST(SimulatorXPCChannelTests, ConnectingThroughThePortLookup) {
  TestService service;
  std::vector<std::string> lookedUp;
  auto port = vnp::mach::nameForAddress(service.address());
  // The lookup runs inside connect, before it returns, which is why its lambda can capture locals
  // by reference and lookedUp can be checked right away.
  auto connection = SimulatorXPCConnection::connect("svc", [&](const std::string& name) {
    lookedUp.push_back(name);
    return SimulatorXPCLookupResult{port, nullptr};
  });
  EXPECT_EQ(lookedUp, std::vector<std::string>{"svc"});
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(connection->isSim2HostEnabled());
  auto channel = SimulatorXPCChannel::create(connection, service.clientQueue);
  channel->activate([](const SimulatorXPCEvent&) {});
  EXPECT_TRUE(xpc::as<xpc::Dictionary>(runTask(channel->request(does("echo"), 20))));
  channel->cancel();

  // The failing lookup gives port 0 with an error. The exception carries both the service name and
  // that error, from which isServiceUnsupported() is answered.
  auto unsupported = std::make_shared<const vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 405);
  {
    auto error = thrown<SimulatorXPCConnectionError>([&] {
      SimulatorXPCConnection::connect("gone", [&](const std::string&) {
        return SimulatorXPCLookupResult{0, unsupported};
      });
    });
    EXPECT_EQ(error, SimulatorXPCConnectionError(SimulatorXPCConnectionError::LookupFailed{"gone", unsupported}));
    EXPECT_TRUE(error.isServiceUnsupported());
  }
  // A port the process does not hold makes no endpoint.
  EXPECT_THROW(SimulatorXPCConnection::connect("x",
                                               [](const std::string&) {
                                                 // The lookup itself claims success, with a port and
                                                 // no error, so the exception can only come from
                                                 // turning the port into a connection.
                                                 return SimulatorXPCLookupResult{0x7ffffff1, nullptr};
                                               }),
               SimulatorXPCConnectionError);
}

// Domain and code must both match: 405 from another domain and 404 from the right one are each
// rejected, and so is a failure without an underlying error.
TEST(SimulatorXPCConnectionErrorTests, OnlyCoreSimulatorCode405MeansUnsupported) {
  using E = SimulatorXPCConnectionError;
  auto error = [](const char* domain, std::int64_t code) {
    return std::make_shared<const vnp::fnd::Error>(domain, code);
  };
  EXPECT_TRUE(E(E::LookupFailed{"s", error("com.apple.CoreSimulator.SimError", 405)}).isServiceUnsupported());
  EXPECT_FALSE(E(E::LookupFailed{"s", error("NSPOSIXErrorDomain", 405)}).isServiceUnsupported());
  EXPECT_FALSE(E(E::LookupFailed{"s", error("com.apple.CoreSimulator.SimError", 404)}).isServiceUnsupported());
  EXPECT_FALSE(E(E::LookupFailed{"s", nullptr}).isServiceUnsupported());
  EXPECT_FALSE(E(E::ConnectionFailed{}).isServiceUnsupported());
  // The two errors are separate allocations, so equality compares what they hold and not the
  // pointers. The next line covers a null on one side.
  EXPECT_EQ(E(E::LookupFailed{"s", error("d", 1)}), E(E::LookupFailed{"s", error("d", 1)}));
  EXPECT_FALSE(E(E::LookupFailed{"s", error("d", 1)}) == E(E::LookupFailed{"s", nullptr}));
  EXPECT_FALSE(E(E::NotBooted{"s", TargetState::booting}) == E(E::NotBooted{"s", TargetState::shutdown}));
}

// Plain fields suffice here, as connect() asks for the state and the lookup on the test's own
// thread. The connection is made although the test sets up no service at that address.
class FakeChannelNamespace : public SimulatorXPCNamespace {
 public:
  TargetState state = TargetState::shutdown;
  int lookups = 0;
  TargetState simulatorState() override { return state; }
  std::shared_ptr<xpc::Connection> lookup(const std::string&) override {
    ++lookups;
    return xpc::Connection::createFromEndpoint(*xpc::Endpoint::create("nowhere"));
  }
  Task<void> bootFinished() override { co_return; }
};

// The state is checked at every connect, before any lookup: the same connector refuses while the
// simulator is shut down and works once the fake reports booted.
TEST(SimulatorXPCConnectorTests, OnlyABootedSimulatorIsAskedForItsServices) {
  auto fake = std::make_shared<FakeChannelNamespace>();
  SimulatorXPCConnector connector(fake);
  {
    auto error = thrown<SimulatorXPCConnectionError>([&] { connector.connect("x"); });
    EXPECT_EQ(error, SimulatorXPCConnectionError(SimulatorXPCConnectionError::NotBooted{"x", TargetState::shutdown}));
  }
  EXPECT_EQ(fake->lookups, 0);
  fake->state = TargetState::booted;
  EXPECT_NE(connector.connect("x"), nullptr);
  EXPECT_EQ(fake->lookups, 1);
}

}  // namespace

// At input-event rates, requests that kept their deadline's timer for the whole time-out held
// thousands of finished answers.
TEST(SimulatorXPCChannelTests, AnAnsweredRequestLetsGoOfItsAnswerAtOnce) {
  TestService service;
  auto channel = channelTo(service);
  channel->activate([](const SimulatorXPCEvent&) {});
  std::vector<std::weak_ptr<xpc::Object>> answers;
  // Only weak references are kept, and the returned strong one dies with the statement, so an
  // answer still alive is held by something other than the test.
  for (int i = 0; i < 20; ++i) answers.push_back(runTask(channel->request(does("echo"), 120)));
  auto held = [&answers] {
    return std::count_if(answers.begin(), answers.end(), [](const auto& answer) { return !answer.expired(); });
  };
  // The wait of 10 s is far below the 120 s deadlines, so the answers cannot have been freed by
  // timers running out. Polling allows for a release shortly after the request returns.
  EXPECT_TRUE(vn::testing::eventually([&] { return held() == 0; }, 10s))
      << "answers are still held by their requests' timers";
}
