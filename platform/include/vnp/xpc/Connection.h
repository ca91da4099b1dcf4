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
  // Answers a received message with any object, an error object included (what a misbehaving
  // service might do); ordinary replies go through send().
  void sendReply(const ObjectRef& request, const ObjectRef& reply);
  // Sends a message whose reply (or error) goes to the handler on the target queue. A client's
  // request withdrawn unsent (see sendLimit()) is answered with an error of kind Other, and so is
  // one left unanswered that long by a peer silent since it left a message untaken.
  void sendWithReply(const ObjectRef& message, ReplyHandler handler);
  // Runs the block on the target queue once every message sent before it has been written or
  // dropped (withdrawn, or the connection closed).
  void sendBarrier(std::function<void()> barrier);
  // The same, and the block learns whether every message sent since the previous such barrier
  // was written: false when one was dropped.
  void sendCheckedBarrier(std::function<void(bool written)> barrier);
  // Tells the peer its connection was interrupted; both ends stay usable. A test-control hook.
  void sendInterrupt();

  // Marks the connection as one from the simulator to the host; recorded only.
  void enableSim2Host();
  bool isSim2HostEnabled() const;

 private:
  std::shared_ptr<State> state_;
};

// How long a client's message may wait for its peer to take it before it is withdrawn unsent
// (10 s). A peer that left one so long and has taken none since gets later messages withdrawn
// as soon as they find its socket full.
std::chrono::milliseconds sendLimit();
void setSendLimitForTesting(std::chrono::milliseconds limit);

// Accepts connections on an abstract socket name for a service. Peers of another user are refused.
class Listener {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  // Listens at once; each accepted peer reaches the handler on the queue as a suspended connection.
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

// The abstract socket name of a device's service: "vnsim/<namespace>/<UDID>/<service>". The
// namespace is the one the device's runtime published for its current boot; without one (a device
// never booted), the first 8 hex digits of the FNV-1a hash of the device directory's real path.
std::string serviceAddress(const std::string& deviceDirectory, const std::string& udid, const std::string& service);

// Publishes a fresh random namespace for the device's service names in
// "<device directory>/runtime.namespace", readable by its owner only: abstract names are open to
// every user, so names nobody else can know beforehand are names nobody else can take first.
// False with errno set when the file cannot be written.
bool publishServiceNamespace(const std::string& deviceDirectory);

}  // namespace vnp::xpc
