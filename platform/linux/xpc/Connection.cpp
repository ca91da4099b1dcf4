#include "vnp/xpc/Connection.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"
#include "vnp/posix/HopTrace.h"
#include "vnp/posix/IO.h"
#include "vnp/posix/Socket.h"

namespace vnp::xpc {

namespace {

using seqpacket::ioQueue;

void onIO(std::function<void()> work) { asio::post(ioQueue().executor(), std::move(work)); }

struct Outgoing {
  wire::EncodedMessage encoded;
  ObjectRef body;                              // keeps the borrowed descriptors open
  std::function<void()> barrier;               // set for a barrier instead of a message
  std::function<void(bool)> checkedBarrier;    // or for a barrier told whether the messages went
  std::uint64_t awaitedReply = 0;              // the message's id when it is sent with reply
  std::chrono::steady_clock::time_point sent;  // when it was handed to the I/O thread

  bool isBarrier() const { return barrier || checkedBarrier; }
};

// A listener's peer is served only as fast as it takes its answers: while this much is queued
// for it, or this many of its messages wait for their handler, nothing more is read from it; and
// a peer that leaves its queue that full for kStuckPeerLimit is dropped. Clients have a bound of
// their own instead (sendLimit()).
constexpr std::size_t kOutgoingLimit = 4u << 20;
constexpr std::size_t kInFlightLimit = 256;
constexpr std::chrono::seconds kStuckPeerLimit{10};

std::atomic<std::int64_t> sendLimitMilliseconds{10'000};

std::string sendLimitText() {
  const auto limit = sendLimit();
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
}

std::shared_ptr<Error> withdrawnError() {
  return Error::create(Error::Kind::Other,
                       "The peer has taken no message for " + sendLimitText() + ": the message was withdrawn unsent");
}

std::shared_ptr<Error> unansweredError() {
  return Error::create(Error::Kind::Other, "The peer did not answer within " + sendLimitText());
}

// 0 once the datagram is sent, else the errno of the failure (EAGAIN while the socket is full).
int sendDatagram(int socket, std::span<const std::uint8_t> bytes, const std::vector<int>& descriptors) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (wire::kMaxDescriptors + 1))] = {};
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr header{};
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  if (!descriptors.empty()) {
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  for (;;) {
    if (posix::sendMessageWithoutSignal(socket, &header, MSG_DONTWAIT) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The service's own name, the end of its address ("digitizer"), for hop traces.
std::string traceNameOf(const std::string& address) {
  const auto dot = address.find_last_of("./");
  return dot == std::string::npos ? address : address.substr(dot + 1);
}

}  // namespace

struct Connection::State : std::enable_shared_from_this<Connection::State> {
  // Set at creation, then touched only on the I/O thread; targetQueue is also read by a direct
  // send on the caller's thread, so it changes only under directLock.
  std::optional<std::string> address;  // a client connects here at resume
  posix::Descriptor fd;                // a peer accepted by a listener has its socket already
  std::weak_ptr<Connection> owner;
  dispatch::Queue targetQueue{"vnp.xpc.connection"};
  EventHandler eventHandler;
  bool resumed = false;
  bool closed = false;
  std::shared_ptr<Error> closeReason;  // what later requests are answered once closed
  std::unique_ptr<asio::posix::stream_descriptor> socket;
  bool writing = false;
  std::deque<Outgoing> outgoing;
  bool throttled = false;         // a listener's peer (see kOutgoingLimit)
  std::size_t outgoingBytes = 0;  // of the messages in `outgoing`
  std::size_t inFlight = 0;       // messages handed to the target queue, not yet handled
  bool readPaused = false;
  std::unique_ptr<asio::steady_timer> stuckTimer;
  // A client's bound on the wait of the message at the front (see sendLimit()).
  std::unique_ptr<asio::steady_timer> sendTimer;
  bool peerStalled = false;  // left a message untaken for the limit and has taken none since
  std::chrono::steady_clock::time_point resumedAt;
  // A client's requests in the order sent, with when. One still unanswered the send limit after
  // is answered with an error while the peer has been heard from no more since it left a message
  // untaken: such a peer may take a request in and never answer it, while a live one may hold a
  // request open for as long as it likes.
  bool unheardSinceWithdrawal = false;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> awaitedSince;
  std::unique_ptr<asio::steady_timer> replyTimer;
  posix::Descriptor frontOutOfLine;  // the copy of the front message when it is too large inline
  std::map<std::uint64_t, ReplyHandler> pendingReplies;
  std::atomic<std::uint64_t> nextID{1};
  std::atomic<bool> sim2Host{false};
  std::string traceName;  // set at creation

  // A caller sends straight from its own thread while nothing it asked for earlier waits on the
  // I/O thread, so order holds without a hand-over. The I/O thread changes the target queue and
  // directSocket only under the lock, and closes the socket only once directSocket no longer names
  // it: a caller never sends on a descriptor that may already be another's.
  std::mutex directLock;
  int directSocket = -1;           // open, resumed, and nothing queued on the I/O thread
  std::size_t submitted = 0;       // handed to the I/O thread and not yet done there
  bool droppedSinceCheck = false;  // a message went unsent since the last checked barrier ran

  // Runs the work on the I/O thread; sends after it wait their turn behind it.
  void submit(std::function<void()> work) {
    {
      std::lock_guard guard(directLock);
      ++submitted;
    }
    onIO([self = shared_from_this(), work = std::move(work)] {
      work();
      std::lock_guard guard(self->directLock);
      --self->submitted;
    });
  }

  void submit(Outgoing item) {
    {
      std::lock_guard guard(directLock);
      if (submitted == 0 && directSocket >= 0 && sendDirectly(item)) return;
    }
    item.sent = std::chrono::steady_clock::now();
    submit([self = shared_from_this(), item = std::move(item)]() mutable { self->enqueue(std::move(item)); });
  }

  // Under directLock. A large message, a full socket or a failure go the I/O thread's way.
  bool sendDirectly(Outgoing& item) {
    if (item.barrier) {
      targetQueue.async(tracedBarrier(item.barrier));
      return true;
    }
    if (item.checkedBarrier) {
      targetQueue.async(checkedBarrierRun(std::move(item.checkedBarrier), !std::exchange(droppedSinceCheck, false)));
      return true;
    }
    if (item.encoded.bytes.size() > wire::kMaxInlineSize) return false;
    if (sendDatagram(directSocket, item.encoded.bytes, item.encoded.descriptors) != 0) return false;
    posix::traceHop(posix::Hop::xpcWrite, traceName);
    return true;
  }

  // On the I/O thread, whenever the socket, `writing` or `outgoing` changed.
  void refreshDirectSocket() {
    std::lock_guard guard(directLock);
    directSocket = socket && !closed && !writing && outgoing.empty() ? socket->native_handle() : -1;
  }

  void post(std::function<void()> work) { targetQueue.async(std::move(work)); }

  std::function<void()> tracedBarrier(std::function<void()> barrier) const {
    if (!posix::hopTracing()) return barrier;
    return [barrier = std::move(barrier), name = traceName] {
      posix::traceHop(posix::Hop::xpcBarrier, name);
      barrier();
    };
  }

  std::function<void()> checkedBarrierRun(std::function<void(bool)> barrier, bool written) const {
    return tracedBarrier([barrier = std::move(barrier), written] { barrier(written); });
  }

  // On the I/O thread: the barrier runs after everything before it.
  void runBarrier(Outgoing& item) {
    if (item.barrier) return post(tracedBarrier(std::move(item.barrier)));
    bool written = false;
    {
      std::lock_guard guard(directLock);
      written = !std::exchange(droppedSinceCheck, false);
    }
    post(checkedBarrierRun(std::move(item.checkedBarrier), written));
  }

  // On the I/O thread: a message that will never be sent; its reply, if awaited, is the error.
  void drop(const Outgoing& item, const std::shared_ptr<Error>& reason) {
    if (item.awaitedReply != 0) {
      if (auto it = pendingReplies.find(item.awaitedReply); it != pendingReplies.end()) {
        post([handler = std::move(it->second), reason] { handler(reason); });
        pendingReplies.erase(it);
      }
    }
    std::lock_guard guard(directLock);
    droppedSinceCheck = true;
  }

  // Records the hop before the handler runs, only while hops are traced: the event road stays as it
  // was otherwise.
  EventHandler tracedHandler(EventHandler handler) const {
    if (!posix::hopTracing()) return handler;
    return [handler = std::move(handler), name = traceName](const ObjectRef& event) {
      posix::traceHop(posix::Hop::xpcHandle, name);
      handler(event);
    };
  }

  void deliverEvent(ObjectRef event) {
    auto handler = eventHandler;
    if (!handler) return;
    posix::traceHop(posix::Hop::xpcRecv, traceName);
    handler = tracedHandler(std::move(handler));
    if (!throttled) return post([handler, event] { handler(event); });
    ++inFlight;
    post([handler, event, self = shared_from_this()] {
      handler(event);
      onIO([self] {
        --self->inFlight;
        self->resumeReadingWhenRelieved();
      });
    });
  }

  bool congested() const { return throttled && (outgoingBytes >= kOutgoingLimit || inFlight >= kInFlightLimit); }

  void resumeReadingWhenRelieved() {
    if (!readPaused || closed || congested()) return;
    readPaused = false;
    read();
  }

  // Drops a peer whose queue stays full; any progress below the limit disarms the timer.
  void watchForStuckPeer() {
    if (stuckTimer) return;
    stuckTimer = std::make_unique<asio::steady_timer>(ioQueue().executor(), kStuckPeerLimit);
    stuckTimer->async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error && !self->closed && self->outgoingBytes >= kOutgoingLimit) self->close(true);
    });
  }

  void noteOutgoingShrank() {
    if (outgoingBytes < kOutgoingLimit) stuckTimer.reset();
    resumeReadingWhenRelieved();
  }

  void resume() {
    if (resumed || closed) return;
    resumed = true;
    resumedAt = std::chrono::steady_clock::now();
    if (address) {
      uid_t foreignUser = 0;
      fd.reset(seqpacket::connectTo(*address, &foreignUser));
      if (!fd && errno == EACCES) {
        return close(true, Error::create(Error::Kind::ConnectionInvalid,
                                         "The service at " + *address + " is served by another user (uid " +
                                             std::to_string(foreignUser) + ") and was refused"));
      }
      if (!fd) return close(true);
    }
    socket = std::make_unique<asio::posix::stream_descriptor>(ioQueue().executor(), fd.release());
    read();
    write();
    boundReplyWaits();
  }

  void read() {
    socket->async_wait(asio::posix::descriptor_base::wait_read,
                       [self = shared_from_this()](const std::error_code& error) {
                         if (self->closed) return;
                         if (error) return self->close(true);
                         self->receiveAvailable();
                       });
  }

  void receiveAvailable() {
    // One per I/O thread, freed with it: a static one was freed at exit while that thread still decoded it.
    thread_local std::vector<std::uint8_t> buffer(wire::kMaxMessageSize);
    bool reset = false;
    for (;;) {
      if (congested()) {
        readPaused = true;
        return;
      }
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (wire::kMaxDescriptors + 1))];
      iovec vector{buffer.data(), buffer.size()};
      msghdr header{};
      header.msg_iov = &vector;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      ssize_t received = ::recvmsg(socket->native_handle(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      // A peer that closes with our messages unread resets the socket, but what it sent before
      // is still queued here: read on to the end.
      if (received < 0 && (errno == EINTR || (errno == ECONNRESET && !reset))) {
        reset = reset || errno == ECONNRESET;
        continue;
      }
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return read();
      if (received < 0) return close(true);
      std::vector<int> descriptors;
      std::vector<posix::Descriptor> owned;  // the decoder takes copies; these close here
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int d;
          std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
          descriptors.push_back(d);
          owned.emplace_back(d);
        }
      }
      bool intact = received > 0 && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
      std::optional<wire::DecodedMessage> message;
      if (intact) {
        try {
          message = decodeReceived({buffer.data(), static_cast<std::size_t>(received)}, descriptors);
        } catch (const wire::WireError&) {
          // A peer that breaks the protocol loses its connection.
        }
      }
      if (!message) return close(true);  // end of stream, error, or a malformed datagram
      dispatch(std::move(*message));
      if (closed) return;
    }
  }

  void dispatch(wire::DecodedMessage message) {
    unheardSinceWithdrawal = false;
    const auto& header = message.header;
    if (header.flags & wire::kInterrupt) {
      deliverEvent(Error::connectionInterrupted());
      failPendingReplies(Error::connectionInterrupted());
      return;
    }
    if (header.flags & wire::kIsReply) {
      auto it = pendingReplies.find(header.replyTo);
      if (it == pendingReplies.end()) return;  // the waiter is gone
      auto handler = std::move(it->second);
      pendingReplies.erase(it);
      auto reply = message.body ? message.body : Error::connectionInvalid();
      if (auto dictionary = as<Dictionary>(reply)) dictionary->setOrigin({owner, header.id, false, 0});
      post([handler, reply] { handler(reply); });
      return;
    }
    auto dictionary = as<Dictionary>(message.body);
    if (!dictionary) return close(true);  // messages are dictionaries
    dictionary->setOrigin({owner, header.id, (header.flags & wire::kExpectsReply) != 0, header.replyTo});
    deliverEvent(dictionary);
  }

  // A datagram, or the carrier of a message sent out of line and then that message.
  static std::optional<wire::DecodedMessage> decodeReceived(std::span<const std::uint8_t> datagram,
                                                            std::span<const int> descriptors) {
    if (datagram.size() == wire::kHeaderSize && !descriptors.empty()) {
      if (wire::decode(datagram, {}).header.flags & wire::kOutOfLine) {
        auto bytes = seqpacket::readOutOfLine(descriptors.front());
        if (!bytes) return std::nullopt;
        auto message = wire::decode(*bytes, descriptors.subspan(1));
        if (message.header.flags & wire::kOutOfLine) return std::nullopt;
        return message;
      }
    }
    return wire::decode(datagram, descriptors);
  }

  void enqueue(Outgoing item) {
    if (closed) {
      if (item.isBarrier()) return runBarrier(item);
      return drop(item, closeReason);
    }
    outgoingBytes += item.encoded.bytes.size();
    if (throttled && outgoingBytes >= kOutgoingLimit) watchForStuckPeer();
    outgoing.push_back(std::move(item));
    if (writing && peerStalled) return withdrawQueued();
    write();
  }

  void write() {
    if (!socket || writing || closed) return;
    while (!outgoing.empty()) {
      auto& item = outgoing.front();
      if (item.isBarrier()) {
        runBarrier(item);
        outgoing.pop_front();
        continue;
      }
      if (!sendOne(item)) {
        if (closed) return;
        if (peerStalled) {
          withdrawFront();
          continue;
        }
        noteOutgoingShrank();
        writing = true;
        boundFrontWait();
        socket->async_wait(asio::posix::descriptor_base::wait_write,
                           [self = shared_from_this()](const std::error_code& error) {
                             self->writing = false;
                             if (self->closed) return;
                             if (error) return self->close(true);
                             self->sendTimer.reset();
                             self->peerStalled = false;  // it took something
                             self->write();
                           });
        refreshDirectSocket();
        return;
      }
      peerStalled = false;
      outgoingBytes -= item.encoded.bytes.size();
      frontOutOfLine.reset();
      outgoing.pop_front();
    }
    noteOutgoingShrank();
    refreshDirectSocket();
  }

  void awaitReply(std::uint64_t id, ReplyHandler handler, std::chrono::steady_clock::time_point sent) {
    pendingReplies.emplace(id, std::move(handler));
    if (throttled) return;  // a listener's peer has its own limit (kStuckPeerLimit)
    awaitedSince.emplace_back(sent, id);
    if (!replyTimer) boundReplyWaits();
  }

  // Answers each request whose wait has reached the send limit, then waits for the next one's.
  void boundReplyWaits() {
    if (!resumed || closed) return;
    const auto now = std::chrono::steady_clock::now();
    while (!awaitedSince.empty()) {
      const auto [sent, id] = awaitedSince.front();
      auto it = pendingReplies.find(id);
      if (it == pendingReplies.end()) {  // answered, or failed otherwise
        awaitedSince.pop_front();
        continue;
      }
      const auto due = std::max(sent, resumedAt) + sendLimit();
      if (due > now) {
        replyTimer = std::make_unique<asio::steady_timer>(ioQueue().executor(), due);
        // A timer replaced after it expired may still get here; looking again does no harm.
        replyTimer->async_wait([self = shared_from_this()](const std::error_code& error) {
          if (!error) self->boundReplyWaits();
        });
        return;
      }
      if (unheardSinceWithdrawal) {
        post([handler = std::move(it->second), reason = unansweredError()] { handler(reason); });
        pendingReplies.erase(it);
      }
      awaitedSince.pop_front();
    }
    replyTimer.reset();
  }

  // A client does not wait for its peer without bound: the front message is withdrawn once it has
  // waited the send limit, and with it everything queued behind it, until the peer takes again.
  void boundFrontWait() {
    if (throttled) return;  // a listener's peer has its own limit (kStuckPeerLimit)
    const auto due = std::max(outgoing.front().sent, resumedAt) + sendLimit();
    sendTimer = std::make_unique<asio::steady_timer>(ioQueue().executor(), due);
    sendTimer->async_wait([self = shared_from_this()](const std::error_code& error) {
      // A timer replaced or reset after it expired may still get here: look again.
      if (error || self->closed || !self->writing || self->outgoing.empty()) return;
      if (std::max(self->outgoing.front().sent, self->resumedAt) + sendLimit() > std::chrono::steady_clock::now()) {
        return;
      }
      self->peerStalled = true;
      self->withdrawQueued();
    });
  }

  void withdrawFront() {
    unheardSinceWithdrawal = true;
    drop(outgoing.front(), withdrawnError());
    outgoingBytes -= outgoing.front().encoded.bytes.size();
    frontOutOfLine.reset();
    outgoing.pop_front();
  }

  // While the peer is stalled and its socket full: barriers run in their turn.
  void withdrawQueued() {
    while (!outgoing.empty()) {
      if (!outgoing.front().isBarrier()) {
        withdrawFront();
        continue;
      }
      runBarrier(outgoing.front());
      outgoing.pop_front();
    }
    noteOutgoingShrank();
    refreshDirectSocket();
  }

  // False when the socket is full for now (or the connection closed).
  bool sendOne(const Outgoing& item) {
    std::vector<int> descriptors = item.encoded.descriptors;
    std::span<const std::uint8_t> bytes = item.encoded.bytes;
    static const wire::EncodedMessage carrier = wire::encode({.flags = wire::kOutOfLine}, nullptr);
    if (bytes.size() > wire::kMaxInlineSize) {
      if (!frontOutOfLine) frontOutOfLine = seqpacket::outOfLineCopy(bytes);
      if (!frontOutOfLine) {
        close(true,
              Error::create(Error::Kind::ConnectionInvalid, "A message of " + std::to_string(bytes.size()) +
                                                                " bytes could not be sent: " + std::strerror(errno)));
        return false;
      }
      descriptors.insert(descriptors.begin(), frontOutOfLine.get());
      bytes = carrier.bytes;
    }
    const int failure = sendDatagram(socket->native_handle(), bytes, descriptors);
    if (failure == 0) {
      posix::traceHop(posix::Hop::xpcWrite, traceName);
      return true;
    }
    if (failure == EAGAIN || failure == EWOULDBLOCK) return false;
    // The peer is gone; what it sent before it went still counts.
    receiveAvailable();
    close(true);
    return false;
  }

  void failPendingReplies(const ObjectRef& error) {
    auto pending = std::move(pendingReplies);
    pendingReplies.clear();
    for (auto& [id, handler] : pending) post([handler = std::move(handler), error] { handler(error); });
  }

  // Ends the connection for good. The event handler hears of it when it was resumed and `notify`;
  // it and the waiting replies get `reason`, else the plain invalid-connection error.
  void close(bool notify, std::shared_ptr<Error> reason = nullptr) {
    if (closed) return;
    if (!reason) reason = Error::connectionInvalid();
    closed = true;
    closeReason = reason;
    refreshDirectSocket();  // before the socket closes: no caller sends on it any more
    if (socket) {
      std::error_code ignored;
      socket->close(ignored);
    }
    fd.reset();
    // The event handler hears first, as the connection's last event; then the waiting replies.
    if (notify && resumed) deliverEvent(reason);
    eventHandler = nullptr;
    failPendingReplies(reason);
    for (auto& item : outgoing) {
      if (item.isBarrier()) {
        runBarrier(item);
      } else {
        drop(item, reason);
      }
    }
    outgoing.clear();
    outgoingBytes = 0;
    frontOutOfLine.reset();
    stuckTimer.reset();
    sendTimer.reset();
    replyTimer.reset();
    awaitedSince.clear();
  }
};

namespace {

std::shared_ptr<Connection> makeConnection(std::shared_ptr<Connection::State> state) {
  auto connection = std::make_shared<Connection>(state);
  state->owner = connection;
  return connection;
}

wire::EncodedMessage encodeOrThrow(const wire::Header& header, const Object* body) {
  try {
    return wire::encode(header, body);
  } catch (const wire::WireError& error) {
    throw std::invalid_argument(std::string("XPC message cannot be sent: ") + error.what());
  }
}

}  // namespace

std::chrono::milliseconds sendLimit() {
  return std::chrono::milliseconds(sendLimitMilliseconds.load(std::memory_order_relaxed));
}

void setSendLimitForTesting(std::chrono::milliseconds limit) {
  sendLimitMilliseconds.store(limit.count(), std::memory_order_relaxed);
}

std::shared_ptr<Connection> Connection::createFromEndpoint(const Endpoint& endpoint) {
  auto state = std::make_shared<State>();
  state->address = endpoint.address();
  state->traceName = traceNameOf(*state->address);
  return makeConnection(std::move(state));
}

Connection::Connection(std::shared_ptr<State> state) : Object(kType), state_(std::move(state)) {}

Connection::~Connection() {
  // Nobody can send on it or answer its messages any more: close the socket, so the peer sees the
  // end and nothing stays open, and tell pending replies. The event handler is not called.
  onIO([state = state_] { state->close(false); });
}

void Connection::setTargetQueue(dispatch::Queue queue) {
  state_->submit([state = state_, queue = std::move(queue)] {
    std::lock_guard guard(state->directLock);
    state->targetQueue = queue;
  });
}

void Connection::setEventHandler(EventHandler handler) {
  state_->submit([state = state_, handler = std::move(handler)] {
    if (!state->closed) state->eventHandler = handler;
  });
}

void Connection::resume() {
  state_->submit([state = state_] { state->resume(); });
}

void Connection::cancel() {
  state_->submit([state = state_] { state->close(true); });
}

void Connection::send(const ObjectRef& message) {
  wire::Header header{.id = state_->nextID++};
  if (auto reply = as<Dictionary>(message); reply && reply->origin().replyTo != 0 && !reply->origin().expectsReply) {
    header.flags |= wire::kIsReply;
    header.replyTo = reply->origin().replyTo;
  }
  auto encoded = encodeOrThrow(header, message.get());
  state_->submit(Outgoing{.encoded = std::move(encoded), .body = message});
}

void Connection::sendReply(const ObjectRef& request, const ObjectRef& reply) {
  auto message = as<Dictionary>(request);
  if (!message || !message->expectsReply()) throw std::invalid_argument("only a message that expects a reply has one");
  auto encoded = encodeOrThrow(
      {.id = state_->nextID++, .replyTo = message->origin().messageID, .flags = wire::kIsReply}, reply.get());
  state_->submit(Outgoing{.encoded = std::move(encoded), .body = reply});
}

void Connection::sendWithReply(const ObjectRef& message, ReplyHandler handler) {
  wire::Header header{.id = state_->nextID++, .flags = wire::kExpectsReply};
  auto encoded = encodeOrThrow(header, message.get());
  Outgoing item{.encoded = std::move(encoded),
                .body = message,
                .awaitedReply = header.id,
                .sent = std::chrono::steady_clock::now()};
  state_->submit([state = state_, id = header.id, handler = std::move(handler), item = std::move(item)]() mutable {
    if (state->closed) {
      state->post([handler, error = state->closeReason] { handler(error); });
      return;
    }
    const auto sent = item.sent;
    state->awaitReply(id, std::move(handler), sent);
    state->enqueue(std::move(item));
  });
}

void Connection::sendBarrier(std::function<void()> barrier) { state_->submit(Outgoing{.barrier = std::move(barrier)}); }

void Connection::sendCheckedBarrier(std::function<void(bool written)> barrier) {
  state_->submit(Outgoing{.checkedBarrier = std::move(barrier)});
}

void Connection::sendInterrupt() {
  auto encoded = encodeOrThrow({.id = state_->nextID++, .flags = wire::kInterrupt}, nullptr);
  state_->submit(Outgoing{.encoded = std::move(encoded)});
}

void Connection::enableSim2Host() { state_->sim2Host = true; }

bool Connection::isSim2HostEnabled() const { return state_->sim2Host; }

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  std::string address;
  dispatch::Queue queue;
  ConnectionHandler handler;
  std::unique_ptr<asio::posix::stream_descriptor> socket;
  asio::steady_timer pause{ioQueue().executor()};
  bool cancelled = false;

  // A peer that waits to be accepted keeps the listener readable, so a process out of
  // descriptors would wake at once for ever: it waits this long before it tries again.
  static constexpr std::chrono::milliseconds kOutOfDescriptorsPause{100};

  State(std::string address, dispatch::Queue queue, ConnectionHandler handler)
      : address(std::move(address)), queue(std::move(queue)), handler(std::move(handler)) {}

  void accept() {
    socket->async_wait(asio::posix::descriptor_base::wait_read,
                       [self = shared_from_this()](const std::error_code& error) {
                         if (self->cancelled || error) return;
                         if (self->acceptAvailable()) return self->accept();
                         self->pause.expires_after(kOutOfDescriptorsPause);
                         self->pause.async_wait([self](const std::error_code& error) {
                           if (!self->cancelled && !error) self->accept();
                         });
                       });
  }

  // False when accepting failed for want of descriptors or memory rather than for want of peers.
  bool acceptAvailable() {
    for (int peer; (peer = seqpacket::acceptSameUser(socket->native_handle())) >= 0;) {
      auto state = std::make_shared<Connection::State>();
      state->fd.reset(peer);
      state->throttled = true;
      state->traceName = traceNameOf(address);
      auto connection = makeConnection(std::move(state));
      queue.async([handler = handler, connection] { handler(connection); });
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
};

std::shared_ptr<Listener> Listener::create(std::string address, dispatch::Queue queue, ConnectionHandler handler) {
  int fd = seqpacket::listenAt(address);
  auto state = std::make_shared<State>(std::move(address), std::move(queue), std::move(handler));
  onIO([state, fd] {
    state->socket = std::make_unique<asio::posix::stream_descriptor>(ioQueue().executor(), fd);
    state->accept();
  });
  return std::make_shared<Listener>(std::move(state));
}

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { cancel(); }

const std::string& Listener::address() const { return state_->address; }

void Listener::cancel() {
  ioQueue().sync([state = state_] {
    state->cancelled = true;
    state->pause.cancel();
    std::error_code ignored;
    if (state->socket) state->socket->close(ignored);
    state->handler = nullptr;
  });
}

namespace {

constexpr const char* kNamespaceFile = "/runtime.namespace";
constexpr std::size_t kNamespaceLength = 16;

bool isNamespace(const std::string& text) {
  return text.size() == kNamespaceLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The published namespace, when the file is the owner's own and holds one.
std::optional<std::string> publishedNamespace(const std::string& deviceDirectory) {
  const std::string path = deviceDirectory + kNamespaceFile;
  posix::Descriptor file = posix::openRegularFile(path, O_RDONLY | O_NOFOLLOW);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || status.st_uid != ::geteuid()) return std::nullopt;
  char text[kNamespaceLength + 1];
  const ssize_t count = posix::readCompletely(file.get(), text, sizeof text);
  if (count != static_cast<ssize_t>(kNamespaceLength)) return std::nullopt;
  std::string name(text, kNamespaceLength);
  if (!isNamespace(name)) return std::nullopt;
  return name;
}

}  // namespace

bool publishServiceNamespace(const std::string& deviceDirectory) {
  std::random_device source;
  char text[kNamespaceLength + 1];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(source()), static_cast<unsigned>(source()));
  const std::string path = deviceDirectory + kNamespaceFile;
  std::string temporary = path + ".XXXXXX";
  posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (!file) return false;
  int failure = posix::writeCompletely(file.get(), text, kNamespaceLength);
  if (const int closing = file.close(); failure == 0) failure = closing;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    errno = failure;
    return false;
  }
  return true;
}

std::string serviceAddress(const std::string& deviceDirectory, const std::string& udid, const std::string& service) {
  if (auto published = publishedNamespace(deviceDirectory)) return "vnsim/" + *published + "/" + udid + "/" + service;
  char resolved[PATH_MAX];
  std::string path = ::realpath(deviceDirectory.c_str(), resolved) ? std::string(resolved) : deviceDirectory;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char h8[9];
  std::snprintf(h8, sizeof h8, "%08x", static_cast<unsigned>(hash >> 32));
  return "vnsim/" + std::string(h8) + "/" + udid + "/" + service;
}

}  // namespace vnp::xpc
