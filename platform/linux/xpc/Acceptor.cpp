#include "platform/linux/xpc/Acceptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <cerrno>
#include <utility>

namespace vnp::xpc {

using seqpacket::ioThread;

namespace {

// A peer that closed before it was taken and sent nothing.
bool goneUnheard(int peer) {
  char byte;
  return ::recv(peer, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

Acceptor::Acceptor(int listening, PeerHandler onPeer)
    : socket_(seqpacket::ioQueue().executor(), listening),
      pause_(seqpacket::ioQueue().executor()),
      onPeer_(std::move(onPeer)),
      pacing_(ServiceLoad::ofProcess()) {}

void Acceptor::start() { waitForPeers(); }

void Acceptor::cancel() {
  cancelled_ = true;
  pause_.cancel();
  std::error_code ignored;
  socket_.close(ignored);
  onPeer_ = nullptr;
}

void Acceptor::waitForPeers() {
  socket_.async_wait(asio::posix::descriptor_base::wait_read,
                     [self = shared_from_this()](const std::error_code& error) {
                       ioThread.assertHeld();
                       if (!self->cancelled_ && !error) self->acceptAvailable();
                     });
}

void Acceptor::acceptAt(AcceptPacing::Clock::time_point when) {
  pause_.expires_at(when);
  pause_.async_wait([self = shared_from_this()](const std::error_code& error) {
    ioThread.assertHeld();
    if (!self->cancelled_ && !error) self->acceptAvailable();
  });
}

// Takes a few waiting peers, refused ones included, as the pacing allows; then the rest wait
// behind whatever else the I/O thread has to do, so that no stream of connections holds it.
void Acceptor::acceptAvailable() {
  for (int taken = 0; taken < seqpacket::kAcceptsPerWake; ++taken) {
    if (pacing_.pausesAccepting()) return;  // a peer read or gone goes on
    const auto now = AcceptPacing::Clock::now();
    if (const auto until = pacing_.waitsUntil(now)) return acceptAt(*until);
    const int peer = seqpacket::acceptSameUser(socket_.native_handle());
    if (peer < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitForPeers();
    if (peer < 0 && errno != EPERM && errno != ECONNABORTED) {
      // Out of descriptors or memory rather than out of peers.
      return acceptAt(AcceptPacing::Clock::now() + kOutOfDescriptorsPause);
    }
    if (peer >= 0 && goneUnheard(peer)) {
      // It cost only the accept: pacing it would leave those behind it, and the newcomers the
      // full queue turns away, to wait for a flood of such.
      ::close(peer);
      continue;
    }
    pacing_.accepted(now);
    if (peer < 0) {
      pacing_.readOrGone();  // another user's, or gone
      continue;
    }
    onPeer_(posix::Descriptor(peer));
  }
  asio::post(seqpacket::ioQueue().executor(), [self = shared_from_this()] {
    ioThread.assertHeld();
    if (!self->cancelled_) self->acceptAvailable();
  });
}

void Acceptor::peerReadOrGone() {
  pacing_.readOrGone();
  if (!pacing_.resumesAccepting()) return;
  asio::post(seqpacket::ioQueue().executor(), [self = shared_from_this()] {
    ioThread.assertHeld();
    if (!self->cancelled_) self->acceptAvailable();
  });
}

void Acceptor::peerAsked() { pacing_.asked(); }

}  // namespace vnp::xpc
