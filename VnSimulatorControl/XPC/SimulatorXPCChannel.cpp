/*
 * Wraps one XPC connection in a small state machine: suspended, then active, then invalidated.
 * activate() starts delivery, and connection errors, whether they come as events or as replies,
 * move the channel to invalidated, after which one-way sends throw. Replies, write results and
 * barriers arrive as callbacks, which the task-returning methods turn into awaitable events. The
 * lifecycle is the one field that changes, and the mutex guards it because callers and connection
 * callbacks both touch it.
 */
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace xpc = vnp::xpc;

std::string SimulatorXPCErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const SimulatorXPCError::PeerUnavailable& c) { return c.description; },
          [](const SimulatorXPCError::TimedOut&) { return std::string("no reply before the deadline"); },
          [](const SimulatorXPCError::Invalidated&) { return std::string("the connection has been invalidated"); },
      },
      errorCase);
}

// Defined in this file alone, so other code cannot construct a channel directly although the
// constructor has to be public for make_shared. Going through create() guarantees a shared owner,
// which weak_from_this() and shared_from_this() need.
struct SimulatorXPCChannel::Token {};

std::shared_ptr<SimulatorXPCChannel> SimulatorXPCChannel::create(std::shared_ptr<xpc::Connection> connection,
                                                                 vnp::dispatch::Queue queue) {
  return std::make_shared<SimulatorXPCChannel>(Token{}, std::move(connection), std::move(queue));
}

SimulatorXPCChannel::SimulatorXPCChannel(const Token&, std::shared_ptr<xpc::Connection> connection,
                                         vnp::dispatch::Queue queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {
  connection_->setTargetQueue(queue_);
}

SimulatorXPCChannel::~SimulatorXPCChannel() = default;

SimulatorXPCChannel::Lifecycle SimulatorXPCChannel::lifecycle() const {
  vnbase::MutexLock guard(lock_);
  return lifecycle_;
}

void SimulatorXPCChannel::setLifecycle(Lifecycle lifecycle) {
  vnbase::MutexLock guard(lock_);
  lifecycle_ = lifecycle;
}

void SimulatorXPCChannel::activate(EventHandler events) {
  {
    vnbase::MutexLock guard(lock_);
    // Test and change happen under one lock, so of two concurrent calls just one installs its
    // handler. The lock is released before the connection is touched.
    if (lifecycle_ != Lifecycle::suspended) return;
    lifecycle_ = Lifecycle::active;
  }
  // The channel owns the connection and the connection holds the handler, so a strong reference
  // here would be a cycle that keeps both alive.
  std::weak_ptr<SimulatorXPCChannel> weak = weak_from_this();
  connection_->setEventHandler([weak, events = std::move(events)](const xpc::ObjectRef& object) {
    if (auto error = xpc::as<xpc::Error>(object)) {
      // An interruption leaves the lifecycle as it is, so sending stays possible; other errors
      // invalidate the channel.
      if (error->kind() == xpc::Error::Kind::ConnectionInterrupted) return events(SimulatorXPCEvent::interrupted());
      // Set before the event goes out, so a handler that asks for the lifecycle already sees
      // invalidated. The event is delivered even when the channel itself is gone.
      if (auto channel = weak.lock()) channel->setLifecycle(Lifecycle::invalidated);
      return events(SimulatorXPCEvent::invalidated(object));
    }
    events(SimulatorXPCEvent::message(object));
  });
  // Resumed last, so no event can arrive before there is a handler for it.
  connection_->resume();
}

void SimulatorXPCChannel::send(const xpc::ObjectRef& message) {
  // Suspended passes this test; only invalidated throws.
  if (lifecycle() == Lifecycle::invalidated) throw SimulatorXPCError(SimulatorXPCError::Invalidated{});
  connection_->send(message);
}

namespace {

// The outcome always comes, even on a cancelled connection, so the wait ignores cancellation.
Task<bool> awaitWrite(std::shared_ptr<AsyncEvent<bool>> written) {
  co_return co_await written->waitIgnoringCancellation();
}

}  // namespace

Task<bool> SimulatorXPCChannel::sendAwaitingWrite(const xpc::ObjectRef& message) {
  // This is a plain function, not a coroutine, so the throw and the send happen at the call and
  // not when the task is awaited.
  if (lifecycle() == Lifecycle::invalidated) throw SimulatorXPCError(SimulatorXPCError::Invalidated{});
  auto written = std::make_shared<AsyncEvent<bool>>();
  connection_->send(message, [written](bool went) { written->happen(went); });
  return awaitWrite(std::move(written));
}

void SimulatorXPCChannel::request(const xpc::ObjectRef& message, ReplyHandler reply) {
  std::weak_ptr<SimulatorXPCChannel> weak = weak_from_this();
  connection_->sendWithReply(message, [weak, reply = std::move(reply)](const xpc::ObjectRef& object) {
    auto error = xpc::as<xpc::Error>(object);
    if (!error) return reply(object);
    // Just an invalid connection ends the channel; after other errors this one request fails and
    // the lifecycle stays.
    if (error->kind() == xpc::Error::Kind::ConnectionInvalid) {
      if (auto channel = weak.lock()) channel->setLifecycle(Lifecycle::invalidated);
    }
    reply(SimulatorXPCError(SimulatorXPCError::PeerUnavailable{error->description().value_or("unknown XPC error")}));
  });
}

Task<xpc::ObjectRef> SimulatorXPCChannel::request(xpc::ObjectRef message, double timeout) {
  return firstAnswer<xpc::ObjectRef>(
      timeout, [self = shared_from_this(), message](std::shared_ptr<FirstAnswer<xpc::ObjectRef>> answer) {
        // The task holds the channel through self, while the reply handler holds just the answer,
        // so a late reply has somewhere to go after a timeout.
        self->request(message, [answer](ReplyResult result) {
          if (auto* object = std::get_if<xpc::ObjectRef>(&result)) return answer->outcome.happen(*object);
          answer->outcome.fail(std::make_exception_ptr(std::get<SimulatorXPCError>(std::move(result))));
        });
      });
}

namespace {

// Takes the connection by value so the coroutine keeps it alive while it waits, even if the
// channel is released.
Task<void> awaitBarrier(std::shared_ptr<xpc::Connection> connection) {
  auto passed = std::make_shared<AsyncEvent<void>>();
  connection->sendBarrier([passed] { passed->happen(); });
  // The barrier always runs, even on a cancelled connection, so the wait ignores cancellation.
  co_await passed->waitIgnoringCancellation();
}

}  // namespace

Task<void> SimulatorXPCChannel::sendBarrier() { return awaitBarrier(connection_); }

void SimulatorXPCChannel::cancel() {
  // A channel still suspended gets an empty handler and is resumed, so that the connection is not
  // cancelled while suspended. This has to precede setLifecycle, because activate() returns early
  // on an invalidated channel.
  activate([](const SimulatorXPCEvent&) {});
  setLifecycle(Lifecycle::invalidated);
  connection_->cancel();
}

}  // namespace vn
