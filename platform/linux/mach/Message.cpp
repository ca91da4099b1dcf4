#include "vnp/mach/Message.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/linux/xpc/PeerLimit.h"
#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vnp::mach {

namespace seqpacket = xpc::seqpacket;

kern_return_t sendMessage(const MessageHeader* message, std::uint32_t sendSize, std::uint32_t timeoutMs) {
  if (!message || sendSize < sizeof(MessageHeader) || sendSize > xpc::wire::kMaxMessageSize) return kSendInvalidData;
  auto address = addressForName(message->msgh_remote_port);
  if (!address) return kSendInvalidDest;
  const posix::Descriptor socket(seqpacket::connectTo(*address));
  if (!socket) return kSendInvalidDest;
  const int fd = socket.get();
  kern_return_t result = kSendInvalidDest;
  if (posix::sendWithoutSignal(fd, message, sendSize) == static_cast<ssize_t>(sendSize)) {
    // Wait for the receiver's one-byte word that it took the message.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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

// One sender's connection: each message it sends is answered with one byte once taken.
struct Peer : std::enable_shared_from_this<Peer> {
  asio::posix::stream_descriptor socket;
  dispatch::Queue queue;
  MessageReceiver::Handler handler;
  xpc::PeerLimit::Member member;  // its place among the process's peers

  Peer(int fd, dispatch::Queue queue, MessageReceiver::Handler handler)
      : socket(seqpacket::ioQueue().executor(), fd), queue(std::move(queue)), handler(std::move(handler)) {}

  static void start(int fd, pid_t sender, dispatch::Queue queue, MessageReceiver::Handler handler) {
    auto peer = std::make_shared<Peer>(fd, std::move(queue), std::move(handler));
    peer->member = xpc::PeerLimit::ofProcess().admit(sender, [weak = std::weak_ptr<Peer>(peer)] {
      std::error_code ignored;
      if (auto self = weak.lock()) self->socket.close(ignored);  // its wait ends, and it with it
    });
    peer->read();
  }

  void read() {
    socket.async_wait(asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this()](const std::error_code& error) {
                        if (!error) self->receive();
                      });
  }

  void receive() {
    static std::vector<std::uint8_t> buffer(xpc::wire::kMaxMessageSize);  // used on the I/O thread only
    ssize_t received = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return read();
    if (received <= 0) return;  // the sender is gone: dropping the last reference closes the socket
    member.asked();
    std::vector<std::uint8_t> message(buffer.begin(), buffer.begin() + received);
    auto once = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> dequeued = [weak = weak_from_this(), once] {
      if (once->exchange(true)) return;
      asio::post(seqpacket::ioQueue().executor(), [weak] {
        if (auto self = weak.lock()) {
          const char ack = 1;
          (void)!posix::sendWithoutSignal(self->socket.native_handle(), &ack, 1, MSG_DONTWAIT);
        }
      });
    };
    queue.async([handler = handler, message = std::move(message), dequeued]() mutable {
      handler(std::move(message), dequeued);
    });
    read();
  }
};

}  // namespace

struct MessageReceiver::State : std::enable_shared_from_this<MessageReceiver::State> {
  std::string address;
  std::unique_ptr<asio::posix::stream_descriptor> listener;
  dispatch::Queue queue;
  Handler handler;
  bool cancelled = false;

  State(std::string address, dispatch::Queue queue, Handler handler)
      : address(std::move(address)), queue(std::move(queue)), handler(std::move(handler)) {}

  void accept() {
    listener->async_wait(asio::posix::descriptor_base::wait_read,
                         [self = shared_from_this()](const std::error_code& error) {
                           if (self->cancelled || error) return;
                           self->acceptAvailable();
                         });
  }

  // A few waiting peers at a time, refused ones included; the rest wait behind the I/O thread's
  // other work.
  void acceptAvailable() {
    for (int taken = 0; taken < seqpacket::kAcceptsPerWake; ++taken) {
      pid_t sender = 0;
      const int fd = seqpacket::acceptSameUser(listener->native_handle(), sender);
      if (fd >= 0) {
        Peer::start(fd, sender, queue, handler);
      } else if (errno != EPERM && errno != ECONNABORTED) {
        return accept();
      }
    }
    asio::post(seqpacket::ioQueue().executor(), [self = shared_from_this()] {
      if (!self->cancelled) self->acceptAvailable();
    });
  }
};

std::shared_ptr<MessageReceiver> MessageReceiver::create(std::string address, dispatch::Queue queue, Handler handler) {
  int fd = seqpacket::listenAt(address);
  auto state = std::make_shared<State>(std::move(address), std::move(queue), std::move(handler));
  asio::post(seqpacket::ioQueue().executor(), [state, fd] {
    state->listener = std::make_unique<asio::posix::stream_descriptor>(seqpacket::ioQueue().executor(), fd);
    state->accept();
  });
  return std::make_shared<MessageReceiver>(std::move(state));
}

MessageReceiver::MessageReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

MessageReceiver::~MessageReceiver() { cancel(); }

void MessageReceiver::cancel() {
  seqpacket::ioQueue().sync([state = state_] {
    state->cancelled = true;
    std::error_code ignored;
    if (state->listener && state->listener->is_open()) {
      state->listener->close(ignored);
      seqpacket::unlinkAddress(state->address);
    }
  });
}

}  // namespace vnp::mach
