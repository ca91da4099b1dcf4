#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>

#include <asio/this_coro.hpp>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnection.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::runTask;
namespace xpc = vnp::xpc;
using namespace std::chrono_literals;

template <class T>
class Inbox {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::optional<T> next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [&] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
};

// A service whose requests say what it should do: "echo", "silent", "close", "interrupt", "push",
// "error" (an error reply without a description).
class Service {
 public:
  Service() {
    address_ = "vnsim-test/" + std::to_string(::getpid()) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    listener_ = xpc::Listener::create(address_, queue_, [shared = shared_](std::shared_ptr<xpc::Connection> peer) {
      shared->peers.push_back(peer);
      std::weak_ptr<xpc::Connection> weak = peer;
      peer->setEventHandler([shared, weak](const xpc::ObjectRef& event) {
        auto request = xpc::as<xpc::Dictionary>(event);
        auto connection = weak.lock();
        if (!request || !connection) return;
        shared->requests.push(request);
        auto does = request->getString("do").value_or("echo");
        if (does == "close") return connection->cancel();
        if (does == "interrupt") return connection->sendInterrupt();
        if (does == "push") return connection->send(xpc::Dictionary::create());
        if (does == "error") return connection->sendReply(request, xpc::Error::create(xpc::Error::Kind::Other, std::nullopt));
        if (does == "silent") return;
        if (auto reply = xpc::Dictionary::createReply(request)) connection->send(reply);
      });
      peer->resume();
    });
  }
  ~Service() {
    listener_->cancel();
    queue_.sync([shared = shared_] { shared->peers.clear(); });
  }

  std::shared_ptr<SimulatorXPCChannel> channel() {
    auto connection = xpc::Connection::createFromEndpoint(*xpc::Endpoint::create(address_));
    return SimulatorXPCChannel::create(connection, clientQueue);
  }
  const std::string& address() const { return address_; }
  Inbox<std::shared_ptr<xpc::Dictionary>>& requests() { return shared_->requests; }

  vnp::dispatch::Queue clientQueue{"test.channel.client"};

 private:
  struct Shared {
    Inbox<std::shared_ptr<xpc::Dictionary>> requests;
    std::vector<std::shared_ptr<xpc::Connection>> peers;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string address_;
  vnp::dispatch::Queue queue_{"test.channel.service"};
  std::shared_ptr<xpc::Listener> listener_;
};

xpc::ObjectRef does(const char* what) {
  auto d = xpc::Dictionary::create();
  d->set("do", xpc::String::create(what));
  return d;
}

using Events = std::shared_ptr<Inbox<SimulatorXPCEvent::Kind>>;
SimulatorXPCChannel::EventHandler into(Events events) {
  return [events](const SimulatorXPCEvent& event) { events->push(event.kind); };
}

SimulatorXPCError requestFailure(const std::shared_ptr<SimulatorXPCChannel>& channel, xpc::ObjectRef message,
                                 double timeout) {
  try {
    runTask(channel->request(message, timeout));
  } catch (const SimulatorXPCError& error) {
    return error;
  }
  ADD_FAILURE() << "the request succeeded";
  return SimulatorXPCError::invalidated();
}

TEST(SimulatorXPCChannelTests, EventsInterruptionAndInvalidation) {
  Service service;
  auto channel = service.channel();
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
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
  EXPECT_EQ(ignored->size(), 0u);
  try {
    channel->send(does("echo"));
    ADD_FAILURE() << "sent on an invalidated channel";
  } catch (const SimulatorXPCError& error) {
    EXPECT_EQ(error, SimulatorXPCError::invalidated());
    EXPECT_EQ(error.description(), "the connection has been invalidated");
  }
}

TEST(SimulatorXPCChannelTests, RequestFailures) {
  Service service;
  auto channel = service.channel();
  channel->activate([](const SimulatorXPCEvent&) {});

  auto timedOut = requestFailure(channel, does("silent"), 0.2);
  EXPECT_EQ(timedOut, SimulatorXPCError::timedOut());
  EXPECT_EQ(timedOut.description(), "no reply before the deadline");

  EXPECT_EQ(requestFailure(channel, does("error"), 20), SimulatorXPCError::peerUnavailable("unknown XPC error"));
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::active);

  auto invalid = requestFailure(channel, does("close"), 20);
  EXPECT_EQ(invalid.errorCase(), SimulatorXPCError::Case::peerUnavailable);
  EXPECT_EQ(invalid.description(), *xpc::Error::connectionInvalid()->description());
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
}

// Waits to be cancelled, then asks: the request must see the cancellation itself.
Task<xpc::ObjectRef> requestOnceCancelled(std::shared_ptr<std::promise<void>> started,
                                          std::shared_ptr<SimulatorXPCChannel> channel) {
  co_await asio::this_coro::throw_if_cancelled(false);
  started->set_value();
  bool cancelled = false;
  try {
    co_await sleepFor(120.0);
  } catch (...) {
    cancelled = isCancellation(std::current_exception());
  }
  if (!cancelled) throw std::runtime_error("the sleep ended without cancellation");
  co_return co_await channel->request(does("echo"), 20);
}

TEST(SimulatorXPCChannelTests, ACancelledTaskSendsNothing) {
  Service service;
  auto channel = service.channel();
  channel->activate([](const SimulatorXPCEvent&) {});
  auto started = std::make_shared<std::promise<void>>();
  auto running = started->get_future();
  Strand strand;
  auto handle = spawn(strand, requestOnceCancelled(started, channel));
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  handle.cancel();
  try {
    runTask(handle.value());
    ADD_FAILURE() << "the request ran";
  } catch (...) {
    EXPECT_TRUE(isCancellation(std::current_exception()));
  }
  runTask(channel->request(does("echo"), 20));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST(SimulatorXPCChannelTests, CancelResumesAndEndsANeverActivatedChannel) {
  Service service;
  auto channel = service.channel();
  channel->cancel();
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
  auto events = std::make_shared<Inbox<SimulatorXPCEvent::Kind>>();
  channel->activate(into(events));
  EXPECT_EQ(channel->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
  runTask(channel->sendBarrier());  // barriers still pass on a cancelled connection
  EXPECT_EQ(requestFailure(channel, does("echo"), 20).errorCase(), SimulatorXPCError::Case::peerUnavailable);
  EXPECT_EQ(events->size(), 0u);
}

TEST(SimulatorXPCChannelTests, ConnectingThroughThePortLookup) {
  Service service;
  std::vector<std::string> lookedUp;
  auto port = vnp::mach::nameForAddress(service.address());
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

  auto unsupported = std::make_shared<const vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 405);
  try {
    SimulatorXPCConnection::connect("gone", [&](const std::string&) { return SimulatorXPCLookupResult{0, unsupported}; });
    ADD_FAILURE();
  } catch (const SimulatorXPCConnectionError& error) {
    EXPECT_EQ(error, SimulatorXPCConnectionError::lookupFailed("gone", unsupported));
    EXPECT_TRUE(error.isServiceUnsupported());
  }
  // A port the process does not hold makes no endpoint.
  EXPECT_THROW(SimulatorXPCConnection::connect("x", [](const std::string&) { return SimulatorXPCLookupResult{0x7ffffff1, nullptr}; }),
               SimulatorXPCConnectionError);
}

TEST(SimulatorXPCConnectionErrorTests, OnlyCoreSimulatorCode405MeansUnsupported) {
  using E = SimulatorXPCConnectionError;
  auto error = [](const char* domain, std::int64_t code) { return std::make_shared<const vnp::fnd::Error>(domain, code); };
  EXPECT_TRUE(E::lookupFailed("s", error("com.apple.CoreSimulator.SimError", 405)).isServiceUnsupported());
  EXPECT_FALSE(E::lookupFailed("s", error("NSPOSIXErrorDomain", 405)).isServiceUnsupported());
  EXPECT_FALSE(E::lookupFailed("s", error("com.apple.CoreSimulator.SimError", 404)).isServiceUnsupported());
  EXPECT_FALSE(E::lookupFailed("s", nullptr).isServiceUnsupported());
  EXPECT_FALSE(E::connectionFailed().isServiceUnsupported());
  EXPECT_EQ(E::lookupFailed("s", error("d", 1)), E::lookupFailed("s", error("d", 1)));
  EXPECT_FALSE(E::lookupFailed("s", error("d", 1)) == E::lookupFailed("s", nullptr));
  EXPECT_FALSE(E::notBooted("s", TargetState::booting) == E::notBooted("s", TargetState::shutdown));
}

class FakeNamespace : public SimulatorXPCNamespace {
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

TEST(SimulatorXPCConnectorTests, OnlyABootedSimulatorIsAskedForItsServices) {
  auto fake = std::make_shared<FakeNamespace>();
  SimulatorXPCConnector connector(fake);
  try {
    connector.connect("x");
    ADD_FAILURE();
  } catch (const SimulatorXPCConnectionError& error) {
    EXPECT_EQ(error, SimulatorXPCConnectionError::notBooted("x", TargetState::shutdown));
  }
  EXPECT_EQ(fake->lookups, 0);
  fake->state = TargetState::booted;
  EXPECT_NE(connector.connect("x"), nullptr);
  EXPECT_EQ(fake->lookups, 1);
}

}  // namespace
