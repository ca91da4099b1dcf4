// XPC connections: a message channel to one peer over a datagram socket, with events, replies and
// barriers delivered on a serial target queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vnp/dispatch/Queue.h"
#include "vnp/xpc/Object.h"

namespace vnp::xpc {

class Connection final : public Object, public std::enable_shared_from_this<Connection> {
 public:
  static constexpr Type kType = Type::Connection;
  // Gets each message the peer sends (a dictionary) and the connection's errors:
  // Error::connectionInterrupted() (the connection stays usable) and, last of all,
  // Error::connectionInvalid().
  using EventHandler = std::function<void(const ObjectRef&)>;
  // Gets the reply, or an error object when none will come.
  using ReplyHandler = std::function<void(const ObjectRef&)>;
  // Learns whether a message went: true once it was written to the peer's socket, false when it
  // was dropped (withdrawn unsent, or the connection closed).
  using WriteHandler = std::function<void(bool written)>;

  // A connection to the service listening at the endpoint. It is suspended: set the handler and
  // target queue, then resume() it. Messages sent before then wait.
  static std::shared_ptr<Connection> createFromEndpoint(const Endpoint& endpoint);

  struct State;
  explicit Connection(std::shared_ptr<State> state);
  ~Connection() override;

  // Event, reply and barrier blocks run here; a private serial queue unless set.
  void setTargetQueue(dispatch::Queue queue);
  void setEventHandler(EventHandler handler);
  // Connects (a client) and starts reading. A second call does nothing.
  void resume();
  // Closes the connection: pending replies and the event handler get Error::connectionInvalid(),
  // barriers still run. Later sends fail the same way.
  void cancel();

  // Sends a message, or the reply made by Dictionary::createReply(). Throws std::invalid_argument
  // for a message that cannot travel (a connection inside, too large, too deep).
  void send(const ObjectRef& message);
  // The same, and the handler learns on the target queue whether this message went. Each sender
  // hears of its own messages only: another's message dropped beside it does not count.
  void send(const ObjectRef& message, WriteHandler written);
  // Answers a received message with any object, an error object included (what a misbehaving
  // service might do); ordinary replies go through send().
  void sendReply(const ObjectRef& request, const ObjectRef& reply);
  // Sends a message whose reply (or error) goes to the handler on the target queue. A client's
  // request that its bound ends (see sendLimit()) is answered with an error of kind Other.
  void sendWithReply(const ObjectRef& message, ReplyHandler handler);
  // Runs the block on the target queue once every message sent before it has been written or
  // dropped (withdrawn, or the connection closed).
  void sendBarrier(std::function<void()> barrier);
  // Tells the peer its connection was interrupted; both ends stay usable. A test-control hook.
  void sendInterrupt();

  // Marks the connection as one from the simulator to the host; recorded only.
  void enableSim2Host();
  bool isSim2HostEnabled() const;

 private:
  std::shared_ptr<State> state_;
};

// The limit L of a client's bound on waiting for its peer, 10 s unless a test set another; the rule
// is ClientSendBound's. A connection keeps the limit it was created with. A listener's peers are
// bound by ListenerThrottle's rule instead.
std::chrono::milliseconds sendLimit();
void setSendLimitForTesting(std::chrono::milliseconds limit);

// Accepts connections at a service's address (see Endpoint). Peers of another user are refused,
// and waiting peers are taken at a pace, a few at a time. The peers of every listener of the
// process count together: at a bound below the descriptor limit, a newcomer takes the place of the
// earliest peer that never asked anything, which is dropped, or is refused when every peer asked;
// either way the client's handlers get an invalid-connection error saying why.
class Listener {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  // Listens at once; each accepted peer reaches the handler on the queue as a suspended connection,
  // to resume or let go: while many wait so, no more are accepted (AcceptPacing's rule).
  // Throws std::system_error when the name cannot be bound.
  static std::shared_ptr<Listener> create(std::string address, dispatch::Queue queue, ConnectionHandler handler);

  struct State;
  explicit Listener(std::shared_ptr<State> state);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& address() const;
  // Stops accepting; the name is free again once this returns.
  void cancel();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vnp::xpc
