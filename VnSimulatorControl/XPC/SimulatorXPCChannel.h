// A request-with-reply, barrier and event channel on one XPC connection into a booted simulator.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Deadline.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Errors/Error.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/xpc/Connection.h"

namespace vn {

struct SimulatorXPCErrorCases {
  // The text is the peer's description of its failure.
  struct PeerUnavailable {
    std::string description;
    bool operator==(const PeerUnavailable&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  struct Invalidated {
    bool operator==(const Invalidated&) const = default;
  };
  using Case = std::variant<PeerUnavailable, TimedOut, Invalidated>;

  static std::string describe(const Case& value);
};

class SimulatorXPCError : public CaseError<SimulatorXPCErrorCases> {
 public:
  using CaseError::CaseError;
};

struct SimulatorXPCEvent {
  enum class Kind { message, interrupted, invalidated };
  Kind kind;
  vnp::xpc::ObjectRef object;  // the message the peer sent

  static SimulatorXPCEvent message(vnp::xpc::ObjectRef object) { return {Kind::message, std::move(object)}; }
  static SimulatorXPCEvent interrupted() { return {Kind::interrupted, nullptr}; }
  // With the connection's error, when it gave one.
  static SimulatorXPCEvent invalidated(vnp::xpc::ObjectRef error = nullptr) {
    return {Kind::invalidated, std::move(error)};
  }
};

// Resolved by whichever comes first: the answer, the deadline or cancellation.
template <class T>
class FirstAnswer {
 public:
  AsyncEvent<T> outcome;
};

class SimulatorXPCChannel : public std::enable_shared_from_this<SimulatorXPCChannel> {
 public:
  enum class Lifecycle { suspended, active, invalidated };
  using EventHandler = std::function<void(const SimulatorXPCEvent&)>;
  using ReplyResult = std::variant<vnp::xpc::ObjectRef, SimulatorXPCError>;
  using ReplyHandler = std::function<void(ReplyResult)>;

  // The channel is suspended and the queue becomes the connection's target queue.
  static std::shared_ptr<SimulatorXPCChannel> create(std::shared_ptr<vnp::xpc::Connection> connection,
                                                     vnp::dispatch::Queue queue);

  struct Token;
  SimulatorXPCChannel(const Token&, std::shared_ptr<vnp::xpc::Connection> connection, vnp::dispatch::Queue queue);
  // Releases the connection without cancelling it: callers cancel explicitly.
  ~SimulatorXPCChannel();

  const vnp::dispatch::Queue& queue() const { return queue_; }
  const std::shared_ptr<vnp::xpc::Connection>& connection() const { return connection_; }
  Lifecycle lifecycle() const;

  // Installs the handler and resumes the connection, the first time only; later calls, and calls
  // after cancel(), do nothing. Events arrive on the queue.
  void activate(EventHandler events);
  // Hands a one-way message to the connection; throws SimulatorXPCError::invalidated once the
  // channel is invalidated.
  void send(const vnp::xpc::ObjectRef& message);
  // The same, and returns once the message was written (true) or dropped (false: withdrawn
  // untaken, or the connection closed). It learns of this message only, whoever else sends on
  // the connection. Never fails once sent.
  Task<bool> sendAwaitingWrite(const vnp::xpc::ObjectRef& message);
  // The reply handler runs once on the queue with the reply or the peer's failure.
  void request(const vnp::xpc::ObjectRef& message, ReplyHandler reply);
  // The reply, SimulatorXPCError (peerUnavailable, or timedOut once `timeout` seconds passed after
  // sending) or the cancellation error.
  Task<vnp::xpc::ObjectRef> request(vnp::xpc::ObjectRef message, double timeout);
  // Runs the body, which arranges for the answer to resolve the outcome, and waits for the first
  // of the answer, the deadline and cancellation. A task already cancelled does not run the body.
  template <class T>
  Task<T> firstAnswer(double timeout, std::function<void(std::shared_ptr<FirstAnswer<T>>)> body) {
    return firstAnswerOn<T>(queue_, timeout, std::move(body));
  }
  // Returns once every message sent before it has been handed on. Never fails.
  Task<void> sendBarrier();
  void cancel();

 private:
  template <class T>
  static Task<T> firstAnswerOn(vnp::dispatch::Queue queue, double timeout,
                               std::function<void(std::shared_ptr<FirstAnswer<T>>)> body) {
    auto answer = std::make_shared<FirstAnswer<T>>();
    co_await checkCancellation();
    const std::chrono::nanoseconds delay = durationFromSeconds(timeout);
    body(answer);
    // The timer goes as soon as the wait ends, and with it its hold on the answer.
    Deadline deadline(queue.executor(), delay, [answer] {
      answer->outcome.fail(std::make_exception_ptr(SimulatorXPCError(SimulatorXPCError::TimedOut{})));
    });
    co_return co_await answer->outcome.waitCancellingWith([answer] { answer->outcome.fail(cancellationError()); });
  }

  void setLifecycle(Lifecycle lifecycle);

  std::shared_ptr<vnp::xpc::Connection> connection_;
  vnp::dispatch::Queue queue_;
  mutable vnbase::Mutex lock_;
  Lifecycle lifecycle_ VN_GUARDED_BY(lock_) = Lifecycle::suspended;
};

}  // namespace vn
