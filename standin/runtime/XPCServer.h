// An endpoint of the device: listens at an address and hands every message its peers send to a
// handler, one at a time on the runtime's service queue. Stopping it closes the peers too, so
// clients learn at once that the device went away.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "vnp/dispatch/Queue.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::runtime {

class XPCServer {
 public:
  // Gets each message with the connection it came on, on the service queue.
  using MessageHandler =
      std::function<void(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection)>;

  // Told on the service queue when a peer closed its connection.
  using PeerClosedHandler = std::function<void(vnp::xpc::Connection& connection)>;

  XPCServer(std::string address, vnp::dispatch::Queue queue, MessageHandler handler,
            PeerClosedHandler peerClosed = nullptr);
  ~XPCServer();
  XPCServer(const XPCServer&) = delete;
  XPCServer& operator=(const XPCServer&) = delete;

  const std::string& address() const { return address_; }
  // Listens; false and a reason when the address cannot be bound.
  bool start(std::string* error);
  // Stops listening and closes every peer. Waits for the service queue, so never call it there.
  void stop();

 private:
  // What the peers' event handlers share; it outlives the server, so an event still queued when
  // the server stops finds it stopped instead of gone.
  struct Peers {
    MessageHandler handler;
    PeerClosedHandler peerClosed;
    std::set<std::shared_ptr<vnp::xpc::Connection>> connections;
    bool stopped = false;
  };
  static void accept(const std::shared_ptr<Peers>& peers, vnp::dispatch::Queue queue,
                     const std::shared_ptr<vnp::xpc::Connection>& connection);

  const std::string address_;
  vnp::dispatch::Queue queue_;
  // Touched on the service queue only.
  const std::shared_ptr<Peers> peers_;
  std::shared_ptr<vnp::xpc::Listener> listener_;
};

}  // namespace vnsim::runtime
