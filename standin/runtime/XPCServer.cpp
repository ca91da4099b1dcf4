/*
 * Accepts peers at an address and passes their messages to a handler on one queue. start() creates
 * the listener, accept() wires up each connection, and stop() cancels them all. The callbacks
 * share the Peers object rather than the server itself, and its stopped flag makes late events
 * harmless.
 */
#include "standin/runtime/XPCServer.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace vnsim::runtime {

XPCServer::XPCServer(std::string address, vnp::dispatch::Queue queue, MessageHandler handler,
                     PeerClosedHandler peerClosed)
    : address_(std::move(address)), queue_(std::move(queue)), peers_(std::make_shared<Peers>()) {
  peers_->handler = std::move(handler);
  peers_->peerClosed = std::move(peerClosed);
}

XPCServer::~XPCServer() = default;

// The caller must pass a non-null error, since a failure is written through it.
bool XPCServer::start(std::string* error) {
  try {
    listener_ = vnp::xpc::Listener::create(
        address_, queue_, [peers = peers_, queue = queue_](auto connection) { accept(peers, queue, connection); });
  } catch (const std::system_error& failure) {
    *error = "cannot listen at " + address_ + ": " + failure.what();
    return false;
  }
  return true;
}

void XPCServer::accept(const std::shared_ptr<Peers>& peers, vnp::dispatch::Queue queue,
                       const std::shared_ptr<vnp::xpc::Connection>& connection) {
  // A connection may already be queued when stop() runs; it is turned away here. The flag is not
  // reset, so a stopped server cannot serve again.
  if (peers->stopped) return connection->cancel();
  peers->connections.insert(connection);
  // The set owns the connection. A strong reference in its own event handler would form a cycle
  // and keep it alive after removal from the set.
  std::weak_ptr<vnp::xpc::Connection> weak = connection;
  connection->setTargetQueue(queue);
  connection->setEventHandler([peers, weak](const vnp::xpc::ObjectRef& event) {
    auto peer = weak.lock();
    if (!peer || peers->stopped) return;
    if (auto message = vnp::xpc::as<vnp::xpc::Dictionary>(event)) {
      try {
        peers->handler(message, *peer);
      } catch (const std::exception& failure) {
        // One bad exchange costs its peer the connection, never the device.
        std::fprintf(stderr, "vnsim-runtime[%d] dropped a peer: %s\n", static_cast<int>(::getpid()), failure.what());
        peer->cancel();
      }
    } else if (auto failure = vnp::xpc::as<vnp::xpc::Error>(event);
               failure && failure->kind() != vnp::xpc::Error::Kind::ConnectionInterrupted) {
      // An interrupted connection stays in the set because it can carry on. For other errors, the
      // local peer reference keeps the object alive until peerClosed returns.
      peers->connections.erase(peer);
      if (peers->peerClosed) peers->peerClosed(*peer);
    }
  });
  connection->resume();
}

void XPCServer::stop() {
  if (listener_) listener_->cancel();
  queue_.sync([peers = peers_] {
    // Set before the cancels, so closures caused by stop() are not reported to peerClosed.
    peers->stopped = true;
    for (const auto& connection : peers->connections) connection->cancel();
    peers->connections.clear();
  });
}

}  // namespace vnsim::runtime
