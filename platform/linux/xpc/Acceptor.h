// The one way a stand-in service takes its peers: from a listening socket, on the I/O thread, at
// the pace its AcceptPacing allows, peers of another user closed unseen. A peer gone before it was
// taken, having sent nothing, is closed at no cost to the pace.
#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "platform/linux/xpc/ListenerThrottle.h"
#include "platform/linux/xpc/Socket.h"
#include "vnbase/threading/ThreadSafety.h"
#include "vnp/posix/Descriptor.h"

namespace vnp::xpc {

class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  // Given each peer taken, on the I/O thread. It tells peerReadOrGone() once the peer's reading
  // started or the peer went, and peerAsked() once the peer asked its first question.
  using PeerHandler = std::function<void(posix::Descriptor peer)>;

  // Takes over the listening socket; accepting starts with start().
  Acceptor(int listening, PeerHandler onPeer);

  void start() VN_REQUIRES(seqpacket::ioThread);
  void peerReadOrGone() VN_REQUIRES(seqpacket::ioThread);
  void peerAsked() VN_REQUIRES(seqpacket::ioThread);
  // Closes the listening socket: no peer is taken after this.
  void cancel() VN_REQUIRES(seqpacket::ioThread);

 private:
  // A peer that waits to be accepted keeps the listener readable, so a process out of
  // descriptors would wake at once for ever: it waits this long before it tries again.
  static constexpr std::chrono::milliseconds kOutOfDescriptorsPause{100};

  void waitForPeers() VN_REQUIRES(seqpacket::ioThread);
  void acceptAvailable() VN_REQUIRES(seqpacket::ioThread);
  void acceptAt(AcceptPacing::Clock::time_point when) VN_REQUIRES(seqpacket::ioThread);

  asio::posix::stream_descriptor socket_ VN_GUARDED_BY(seqpacket::ioThread);
  asio::steady_timer pause_ VN_GUARDED_BY(seqpacket::ioThread);
  PeerHandler onPeer_ VN_GUARDED_BY(seqpacket::ioThread);
  AcceptPacing pacing_ VN_GUARDED_BY(seqpacket::ioThread);
  bool cancelled_ VN_GUARDED_BY(seqpacket::ioThread) = false;
};

}  // namespace vnp::xpc
