#include "vnp/mach/Message.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/linux/xpc/Acceptor.h"
#include "platform/linux/xpc/PeerLimit.h"
#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "vnbase/threading/ThreadSafety.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vnp::mach {

namespace seqpacket = xpc::seqpacket;

kern_return_t sendMessage(const MessageHeader* message, std::uint32_t sendSize, std::uint32_t timeoutMs) {
  if (!message || sendSize < sizeof(MessageHeader) || sendSize > xpc::wire::kMaxMessageSize) return kSendInvalidData;
  auto address = addressForName(message->msgh_remote_port);
  if (!address) return kSendInvalidDest;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A receiver with a full queue of newcomers is busy, not gone: it is waited for within the same
  // time as one slow to take the message.
  const posix::Descriptor socket(seqpacket::connectTo(*address, nullptr, std::chrono::milliseconds(timeoutMs)));
  if (!socket) return errno == EAGAIN ? kSendTimedOut : kSendInvalidDest;
  const int fd = socket.get();
  kern_return_t result = kSendInvalidDest;
  if (posix::sendWithoutSignal(fd, message, sendSize) == static_cast<ssize_t>(sendSize)) {
    // Wait for the receiver's one-byte word that it took the message.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) result = kSendTimedOut;
      if (polled > 0) {
        char ack;
        if (::recv(fd, &ack, 1, MSG_DONTWAIT) == 1) result = kKernSuccess;
      }
      break;
    }
  }
  return result;
}

namespace {

using xpc::seqpacket::ioThread;

// One sender's connection: each message it sends is answered with one byte once taken. Its next
// message is read once the handler took the last, so a sender that never waits for its answers
// fills its own socket, not the receiver's memory.
struct Peer : std::enable_shared_from_this<Peer> {
  asio::posix::stream_descriptor socket VN_GUARDED_BY(ioThread);
  const dispatch::Queue queue;
  const MessageReceiver::Handler handler;
  xpc::PeerLimit::Member member VN_GUARDED_BY(ioThread);  // its place among the process's peers
  // Told once the peer sent its first message.
  std::weak_ptr<xpc::Acceptor> acceptedBy VN_GUARDED_BY(ioThread);

  Peer(posix::Descriptor fd, dispatch::Queue queue, MessageReceiver::Handler handler,
       std::weak_ptr<xpc::Acceptor> acceptedBy)
      : socket(seqpacket::ioQueue().executor(), fd.release()),
        queue(std::move(queue)),
        handler(std::move(handler)),
        acceptedBy(std::move(acceptedBy)) {}

  // A peer the process's peer limit lets not in is closed unread: its sender's wait ends.
  static void start(posix::Descriptor fd, dispatch::Queue queue, MessageReceiver::Handler handler,
                    std::weak_ptr<xpc::Acceptor> acceptedBy) VN_REQUIRES(ioThread) {
    auto peer = std::make_shared<Peer>(std::move(fd), std::move(queue), std::move(handler), std::move(acceptedBy));
    auto place = xpc::PeerLimit::ofProcess().admit([weak = std::weak_ptr<Peer>(peer)] {
      ioThread.assertHeld();
      std::error_code ignored;
      if (auto self = weak.lock()) self->socket.close(ignored);  // its wait ends, and it with it
    });
    if (!place) return;
    peer->member = std::move(*place);
    peer->read();
  }

  void read() VN_REQUIRES(ioThread) {
    socket.async_wait(asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this()](const std::error_code& error) {
                        ioThread.assertHeld();
                        if (!error) self->receive();
                      });
  }

  void receive() VN_REQUIRES(ioThread) {
    // One per I/O thread, freed with it.
    thread_local std::vector<std::uint8_t> buffer(xpc::wire::kMaxMessageSize);
    ssize_t received = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return read();
    if (received <= 0) return;  // the sender is gone: dropping the last reference closes the socket
    member.asked();
    if (auto acceptor = std::exchange(acceptedBy, {}).lock()) acceptor->peerAsked();
    std::vector<std::uint8_t> message(buffer.begin(), buffer.begin() + received);
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> dequeued = [weak = weak_from_this(), once] {
      if (once->exchange(true)) return;
      asio::post(seqpacket::ioQueue().executor(), [weak] {
        ioThread.assertHeld();
        if (auto self = weak.lock()) {
          const char ack = 1;
          (void)!posix::sendWithoutSignal(self->socket.native_handle(), &ack, 1, MSG_DONTWAIT);
        }
      });
    };
    queue.async([self = shared_from_this(), message = std::move(message), dequeued]() mutable {
      self->handler(std::move(message), dequeued);
      // The peer is the I/O thread's to let go.
      asio::post(seqpacket::ioQueue().executor(), [self = std::move(self)] {
        ioThread.assertHeld();
        if (self->socket.is_open()) self->read();
      });
    });
  }
};

}  // namespace

struct MessageReceiver::State : std::enable_shared_from_this<MessageReceiver::State> {
  const std::string address;
  const dispatch::Queue queue;
  const Handler handler;
  std::shared_ptr<xpc::Acceptor> acceptor VN_GUARDED_BY(ioThread);

  State(std::string address, dispatch::Queue queue, Handler handler)
      : address(std::move(address)), queue(std::move(queue)), handler(std::move(handler)) {}

  // A peer's reading starts as it comes: the acceptor waits for none.
  void start(int listening) VN_REQUIRES(ioThread) {
    acceptor = std::make_shared<xpc::Acceptor>(listening, [weak = weak_from_this()](posix::Descriptor peer) {
      ioThread.assertHeld();
      auto self = weak.lock();
      if (!self) return;
      Peer::start(std::move(peer), self->queue, self->handler, self->acceptor);
      self->acceptor->peerReadOrGone();
    });
    acceptor->start();
  }
};

std::shared_ptr<MessageReceiver> MessageReceiver::create(std::string address, dispatch::Queue queue, Handler handler) {
  int fd = seqpacket::listenAt(address);
  auto state = std::make_shared<State>(std::move(address), std::move(queue), std::move(handler));
  asio::post(seqpacket::ioQueue().executor(), [state, fd] {
    ioThread.assertHeld();
    state->start(fd);
  });
  return std::make_shared<MessageReceiver>(std::move(state));
}

MessageReceiver::MessageReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

MessageReceiver::~MessageReceiver() { cancel(); }

void MessageReceiver::cancel() {
  seqpacket::ioQueue().sync([state = state_] {
    ioThread.assertHeld();
    if (auto acceptor = std::exchange(state->acceptor, nullptr)) {
      acceptor->cancel();
      seqpacket::unlinkAddress(state->address);
    }
  });
}

}  // namespace vnp::mach
