#include "vnp/xpc/Connection.h"

#include <malloc.h>
#include <sys/socket.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/linux/xpc/Acceptor.h"
#include "platform/linux/xpc/ClientSendBound.h"
#include "platform/linux/xpc/ListenerThrottle.h"
#include "platform/linux/xpc/PeerLimit.h"
#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "vnbase/threading/Mutex.h"
#include "vnbase/threading/ThreadSafety.h"
#include "vnbase/trace/HopTrace.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vnp::xpc {

namespace {

using seqpacket::ioQueue;
using seqpacket::ioThread;
using Clock = std::chrono::steady_clock;

void onIO(std::function<void()> work) { asio::post(ioQueue().executor(), std::move(work)); }

struct Outgoing {
  wire::EncodedMessage encoded;
  ObjectRef body;                    // keeps the borrowed descriptors open
  std::function<void()> barrier;     // set for a barrier instead of a message
  Connection::WriteHandler written;  // told whether the message went, when set
  std::uint64_t awaitedReply = 0;    // the message's id when it is sent with reply
  Clock::time_point queuedAt;        // when it was handed to the I/O thread

  bool isBarrier() const { return static_cast<bool>(barrier); }
};

// What a queued message keeps, as a listener's throttle counts it.
std::size_t costOf(const Outgoing& item) {
  return ListenerThrottle::costOf(item.encoded.bytes.size(), item.encoded.objects, item.encoded.descriptors.size());
}

std::size_t costOf(const wire::DecodedMessage& message) {
  return ListenerThrottle::costOf(message.size, message.objects, message.descriptors);
}

std::atomic<std::int64_t> sendLimitMilliseconds{10'000};

// What a peer hears when the process's peer limit lets it go, or lets it not in.
constexpr const char* kDroppedForLimit =
    "the service holds the most connections it may, and this one came first of those that never asked";
constexpr const char* kRefusedForLimit =
    "the service holds the most connections it may, and every one of them has asked: this one was refused";

std::string limitText(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
}

// The service's own name, the end of its address ("digitizer"), for hop traces.
std::string traceNameOf(const std::string& address) {
  const auto dot = address.find_last_of("./");
  return dot == std::string::npos ? address : address.substr(dot + 1);
}

}  // namespace

// The core: the socket, the outgoing queue, the wire and the direct road. How long a peer may keep
// us waiting is its role's policy (ListenerThrottle, ClientSendBound), consulted where it matters:
// a message queued, written or meeting a full socket, the peer heard from, and the policy's own
// deadline on one timer.
struct Connection::State : std::enable_shared_from_this<Connection::State> {
  // A client, to connect at resume.
  State(const std::string& endpoint, std::chrono::milliseconds limit)
      : address(endpoint), traceName(traceNameOf(endpoint)), sendBound(std::in_place, limit) {}
  // A peer a listener accepted, with its socket, counted in the load of the process's services.
  State(posix::Descriptor socket, std::shared_ptr<ServiceLoad> load, std::string traceName,
        std::weak_ptr<Acceptor> acceptedBy)
      : fd(std::move(socket)),
        traceName(std::move(traceName)),
        throttle(std::in_place, std::move(load)),
        acceptedBy(std::move(acceptedBy)) {}

  // A listener's peer takes its place among the process's peers; false when there is none for it.
  bool admit() VN_REQUIRES(ioThread) {
    auto place = PeerLimit::ofProcess().admit([weak = weak_from_this()] {
      ioThread.assertHeld();
      if (auto self = weak.lock()) self->dropForLimit(kDroppedForLimit);
    });
    if (!place) return false;
    member = std::move(*place);
    return true;
  }

  // Set at creation, then touched only on the I/O thread, except where marked.
  std::optional<std::string> address VN_GUARDED_BY(ioThread);  // a client connects here at resume
  // A peer accepted by a listener has its socket already.
  posix::Descriptor fd VN_GUARDED_BY(ioThread);
  std::weak_ptr<Connection> owner;  // set before the connection is handed out
  EventHandler eventHandler VN_GUARDED_BY(ioThread);
  bool resumed VN_GUARDED_BY(ioThread) = false;
  bool closed VN_GUARDED_BY(ioThread) = false;
  // What later requests are answered once closed.
  std::shared_ptr<Error> closeReason VN_GUARDED_BY(ioThread);
  std::unique_ptr<asio::posix::stream_descriptor> socket VN_GUARDED_BY(ioThread);
  bool writing VN_GUARDED_BY(ioThread) = false;  // waiting for room in the peer's socket
  std::deque<Outgoing> outgoing VN_GUARDED_BY(ioThread);
  // The copy of the front message when it is too large inline.
  posix::Descriptor frontOutOfLine VN_GUARDED_BY(ioThread);
  std::map<std::uint64_t, ReplyHandler> pendingReplies VN_GUARDED_BY(ioThread);
  std::atomic<std::uint64_t> nextID{1};  // any thread
  std::atomic<bool> sim2Host{false};     // any thread
  const std::string traceName;           // any thread

  // The role's policy, one of the two, set at creation.
  std::optional<ListenerThrottle> throttle VN_GUARDED_BY(ioThread);  // a listener's peer
  PeerLimit::Member member VN_GUARDED_BY(ioThread);                  // a listener's peer
  // A listener's peer tells what took it, once each, that its reading started or it went, and
  // that it asked.
  std::weak_ptr<Acceptor> acceptedBy VN_GUARDED_BY(ioThread);
  bool toldReadOrGone VN_GUARDED_BY(ioThread) = false;
  bool toldAsked VN_GUARDED_BY(ioThread) = false;
  std::optional<ClientSendBound> sendBound VN_GUARDED_BY(ioThread);  // a client
  std::unique_ptr<asio::steady_timer> deadlineTimer VN_GUARDED_BY(ioThread);
  std::optional<Clock::time_point> armedFor VN_GUARDED_BY(ioThread);  // the deadline the timer waits for

  // A caller sends straight from its own thread while nothing it asked for earlier waits on the
  // I/O thread, so order holds without a hand-over. The I/O thread changes the target queue and
  // directSocket only under the lock, and closes the socket only once directSocket no longer names
  // it: a caller never sends on a descriptor that may already be another's.
  vnbase::Mutex directLock;
  // Also read by a direct send on the caller's thread; changed on the I/O thread under the lock.
  dispatch::Queue targetQueue VN_GUARDED_BY(directLock){"vnp.xpc.connection"};
  int directSocket VN_GUARDED_BY(directLock) = -1;      // open, resumed, and nothing queued on the I/O thread
  std::size_t submitted VN_GUARDED_BY(directLock) = 0;  // handed to the I/O thread and not yet done there

  // The I/O thread is the one that changes the target queue, so it reads it without the lock: a
  // read under either capability is safe, which the annotations cannot say.
  const dispatch::Queue& targetQueueOnIO() const VN_REQUIRES(ioThread) VN_NO_THREAD_SAFETY_ANALYSIS {
    return targetQueue;
  }

  // Runs the work on the I/O thread; sends after it wait their turn behind it.
  void submit(std::function<void()> work) {
    {
      vnbase::MutexLock guard(directLock);
      ++submitted;
    }
    onIO([self = shared_from_this(), work = std::move(work)] {
      work();
      vnbase::MutexLock guard(self->directLock);
      --self->submitted;
    });
  }

  void submit(Outgoing item) {
    {
      vnbase::MutexLock guard(directLock);
      if (submitted == 0 && directSocket >= 0 && sendDirectly(item)) return;
    }
    item.queuedAt = Clock::now();
    submit([self = shared_from_this(), item = std::move(item)]() mutable {
      ioThread.assertHeld();
      self->enqueue(std::move(item));
    });
  }

  // A large message, a full socket or a failure go the I/O thread's way.
  bool sendDirectly(Outgoing& item) VN_REQUIRES(directLock) {
    if (item.barrier) {
      targetQueue.async(traced(vnbase::trace::Hop::xpcBarrier, std::move(item.barrier)));
      return true;
    }
    if (item.encoded.bytes.size() > wire::kMaxInlineSize) return false;
    if (seqpacket::sendDatagram(directSocket, item.encoded.bytes, item.encoded.descriptors) != 0) return false;
    vnbase::trace::traceHop(vnbase::trace::Hop::xpcWrite, traceName);
    if (item.written)
      targetQueue.async(traced(vnbase::trace::Hop::xpcWritten, [written = std::move(item.written)] { written(true); }));
    return true;
  }

  // Whenever the socket, `writing` or `outgoing` changed. The road opens only while no wait for
  // room is pending, and a client's bound withdraws at once only while one is (it stalls under such
  // a wait, whose end tells it first): what goes this way is within the bound.
  void refreshDirectSocket() VN_REQUIRES(ioThread) {
    vnbase::MutexLock guard(directLock);
    directSocket = socket && !closed && !writing && outgoing.empty() ? socket->native_handle() : -1;
  }

  void post(std::function<void()> work) VN_REQUIRES(ioThread) { targetQueueOnIO().async(std::move(work)); }

  // Records the hop before the work runs, only while hops are traced.
  std::function<void()> traced(vnbase::trace::Hop hop, std::function<void()> work) const {
    if (!vnbase::trace::hopTracing()) return work;
    return [hop, work = std::move(work), name = traceName] {
      vnbase::trace::traceHop(hop, name);
      work();
    };
  }

  // The barrier runs after everything before it.
  void runBarrier(Outgoing& item) VN_REQUIRES(ioThread) {
    post(traced(vnbase::trace::Hop::xpcBarrier, std::move(item.barrier)));
  }

  // The message went, or will never go.
  void report(Outgoing& item, bool written) VN_REQUIRES(ioThread) {
    if (!item.written) return;
    post(traced(vnbase::trace::Hop::xpcWritten, [handler = std::move(item.written), written] { handler(written); }));
  }

  // A message that will never be sent; its reply, if awaited, is the error.
  void drop(Outgoing& item, const std::shared_ptr<Error>& reason) VN_REQUIRES(ioThread) {
    if (item.awaitedReply != 0) answer(item.awaitedReply, reason);
    report(item, false);
  }

  // The waiting reply handler gets the object; none waits once it was answered.
  void answer(std::uint64_t request, ObjectRef reply) VN_REQUIRES(ioThread) {
    if (sendBound) sendBound->answered(request);
    auto it = pendingReplies.find(request);
    if (it == pendingReplies.end()) return;
    post([handler = std::move(it->second), reply = std::move(reply)] { handler(reply); });
    pendingReplies.erase(it);
  }

  void failPendingReplies(const ObjectRef& error) VN_REQUIRES(ioThread) {
    while (!pendingReplies.empty()) answer(pendingReplies.begin()->first, error);
  }

  std::shared_ptr<Error> withdrawnError() const VN_REQUIRES(ioThread) {
    return Error::create(Error::Kind::Other, "The peer has taken no message for " + limitText(sendBound->limit()) +
                                                 ": the message was withdrawn unsent");
  }

  std::shared_ptr<Error> unansweredError() const VN_REQUIRES(ioThread) {
    return Error::create(Error::Kind::Other, "The peer did not answer within " + limitText(sendBound->limit()));
  }

  // Records the hop before the handler runs, only while hops are traced: the event road stays as it
  // was otherwise.
  EventHandler tracedHandler(EventHandler handler) const {
    if (!vnbase::trace::hopTracing()) return handler;
    return [handler = std::move(handler), name = traceName](const ObjectRef& event) {
      vnbase::trace::traceHop(vnbase::trace::Hop::xpcHandle, name);
      handler(event);
    };
  }

  // An event at what it keeps while it waits for the handler: a received message's cost, or none
  // for the connection's own events.
  void deliverEvent(ObjectRef event, std::size_t cost = 0) VN_REQUIRES(ioThread) {
    auto handler = eventHandler;
    if (!handler) return;
    vnbase::trace::traceHop(vnbase::trace::Hop::xpcRecv, traceName);
    handler = tracedHandler(std::move(handler));
    if (!throttle) return post([handler, event] { handler(event); });
    throttle->handedOn(cost);
    post([handler, event, cost, self = shared_from_this()] {
      handler(event);
      onIO([self, cost] {
        ioThread.assertHeld();
        self->throttle->handled(cost);
        self->readWhenRelieved();
      });
    });
  }

  // A listener's peer whose reading paused is read again once it took enough.
  void readWhenRelieved() VN_REQUIRES(ioThread) {
    if (throttle && !closed && throttle->resumesReading()) read();
  }

  // Keeps the one timer due no later than the policy's next deadline; when it fires, the policy is
  // asked again, so a deadline that moved later or went costs one early look.
  void armDeadline() VN_REQUIRES(ioThread) {
    const auto next = throttle ? throttle->deadline() : sendBound->deadline();
    if (closed || !next || (armedFor && *armedFor <= *next)) return;
    armedFor = *next;
    if (!deadlineTimer) deadlineTimer = std::make_unique<asio::steady_timer>(ioQueue().executor());
    deadlineTimer->expires_at(*next);  // a wait it replaces ends as aborted
    deadlineTimer->async_wait([self = shared_from_this()](const std::error_code& error) {
      ioThread.assertHeld();
      if (error || self->closed) return;
      self->armedFor.reset();
      self->deadlinePassed();
    });
  }

  void deadlinePassed() VN_REQUIRES(ioThread) {
    const auto now = Clock::now();
    if (throttle) {
      if (throttle->dropsAt(now)) return close(true);
      readWhenRelieved();
    } else {
      if (sendBound->frontOverdue(now)) withdrawQueued();
      for (const auto request : sendBound->takeUnanswered(now)) answer(request, unansweredError());
    }
    armDeadline();
  }

  void resume() VN_REQUIRES(ioThread) {
    if (resumed || closed) return;
    resumed = true;
    if (sendBound) sendBound->start(Clock::now());
    if (address) {
      std::optional<uid_t> foreignUser;
      fd.reset(seqpacket::connectTo(*address, &foreignUser));
      if (!fd && !foreignUser && errno == EAGAIN) return waitForPlace();
      if (!fd) return connectFailed(foreignUser);
    }
    open();
  }

  void open() VN_REQUIRES(ioThread) {
    socket = std::make_unique<asio::posix::stream_descriptor>(ioQueue().executor(), fd.release());
    read();
    write();
    tellReadOrGone();
  }

  void connectFailed(std::optional<uid_t> foreignUser) VN_REQUIRES(ioThread) {
    if (!foreignUser) return close(true);
    close(true, Error::create(Error::Kind::ConnectionInvalid, "The service at " + *address +
                                                                  " is served by another user (uid " +
                                                                  std::to_string(*foreignUser) + ") and was refused"));
  }

  // The service's queue of newcomers is full: busy, not gone. The client waits in that queue for a
  // place, as long as it would wait for room to send, on a thread of its own (the wait blocks);
  // what the caller sends meanwhile queues here.
  void waitForPlace() VN_REQUIRES(ioThread) {
    auto connect = [self = shared_from_this(), address = *address, limit = sendBound->limit()] {
      std::optional<uid_t> foreignUser;
      auto connected = std::make_shared<posix::Descriptor>(seqpacket::connectTo(address, &foreignUser, limit));
      onIO([self, connected, foreignUser] {
        ioThread.assertHeld();
        if (self->closed) return;
        self->fd = std::move(*connected);
        if (!self->fd) return self->connectFailed(foreignUser);
        self->open();
      });
    };
    try {
      dispatch::DedicatedQueue("vnp.xpc.connect").async(std::move(connect));  // its thread ends with the wait
    } catch (const std::system_error&) {
      close(true);  // no thread to wait on
    }
  }

  void tellReadOrGone() VN_REQUIRES(ioThread) {
    if (std::exchange(toldReadOrGone, true)) return;
    if (auto acceptor = acceptedBy.lock()) acceptor->peerReadOrGone();
  }

  void tellAsked() VN_REQUIRES(ioThread) {
    if (std::exchange(toldAsked, true)) return;
    if (auto acceptor = acceptedBy.lock()) acceptor->peerAsked();
  }

  void read() VN_REQUIRES(ioThread) {
    socket->async_wait(asio::posix::descriptor_base::wait_read,
                       [self = shared_from_this()](const std::error_code& error) {
                         ioThread.assertHeld();
                         if (self->closed) return;
                         if (error) return self->close(true);
                         self->receiveAvailable();
                       });
  }

  void receiveAvailable() VN_REQUIRES(ioThread) {
    // One per I/O thread, freed with it: a static one was freed at exit while that thread still decoded it.
    thread_local std::vector<std::uint8_t> buffer(wire::kMaxMessageSize);
    bool reset = false;
    for (;;) {
      if (throttle && throttle->pausesReading(Clock::now())) return armDeadline();
      std::vector<posix::Descriptor> owned;  // the decoder takes copies; these close here
      const ssize_t received = seqpacket::receiveDatagram(socket->native_handle(), buffer, owned);
      // A peer that closes with our messages unread resets the socket, but what it sent before
      // is still queued here: read on to the end.
      if (received < 0 && (errno == EINTR || (errno == ECONNRESET && !reset))) {
        reset = reset || errno == ECONNRESET;
        continue;
      }
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return read();
      if (received < 0) return close(true);  // an error, or a datagram cut short
      std::vector<int> descriptors;
      for (const auto& descriptor : owned) descriptors.push_back(descriptor.get());
      std::optional<wire::DecodedMessage> message;
      if (received > 0) {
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

  void dispatch(wire::DecodedMessage message) VN_REQUIRES(ioThread) {
    if (sendBound) sendBound->heard();
    if (throttle) {
      member.asked();
      tellAsked();
    }
    const auto& header = message.header;
    if (header.flags & wire::kDropped) return close(true, droppedError(message.body));
    if (header.flags & wire::kInterrupt) {
      deliverEvent(Error::connectionInterrupted());
      failPendingReplies(Error::connectionInterrupted());
      return;
    }
    if (header.flags & wire::kIsReply) {
      // A reply nobody waits for any more is dropped.
      auto reply = message.body ? message.body : Error::connectionInvalid();
      if (auto dictionary = as<Dictionary>(reply)) dictionary->setOrigin({owner, header.id, false, 0});
      answer(header.replyTo, reply);
      return;
    }
    auto dictionary = as<Dictionary>(message.body);
    if (!dictionary) return close(true);  // messages are dictionaries
    dictionary->setOrigin({owner, header.id, (header.flags & wire::kExpectsReply) != 0, header.replyTo});
    deliverEvent(dictionary, costOf(message));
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

  void enqueue(Outgoing item) VN_REQUIRES(ioThread) {
    if (closed) {
      if (item.isBarrier()) return runBarrier(item);
      return drop(item, closeReason);
    }
    if (throttle && !item.isBarrier()) throttle->queued(costOf(item), item.queuedAt);
    outgoing.push_back(std::move(item));
    if (!writing) return write();
    // The socket is full: the message waits its turn, unless the bound withdraws it now.
    if (sendBound && sendBound->withdrawsAtOnce()) withdrawQueued();
    armDeadline();
  }

  void write() VN_REQUIRES(ioThread) {
    if (!socket || writing || closed) return;
    while (!outgoing.empty()) {
      auto& item = outgoing.front();
      if (item.isBarrier()) {
        runBarrier(item);
        outgoing.pop_front();
        continue;
      }
      if (sendOne(item)) {
        if (throttle) throttle->unqueued(costOf(item));
        if (sendBound) sendBound->took();
        report(item, true);
        popFront();
        continue;
      }
      if (closed) return;
      // The bound is not stalled here: it stalls only under a pending wait for room, whose end tells it first.
      if (sendBound) sendBound->socketFull(item.queuedAt);
      waitForRoom();
      break;
    }
    readWhenRelieved();
    refreshDirectSocket();
    armDeadline();
  }

  void waitForRoom() VN_REQUIRES(ioThread) {
    writing = true;
    socket->async_wait(asio::posix::descriptor_base::wait_write,
                       [self = shared_from_this()](const std::error_code& error) {
                         ioThread.assertHeld();
                         self->writing = false;
                         if (self->closed) return;
                         if (error) return self->close(true);
                         if (self->sendBound) self->sendBound->took();  // it took something
                         self->write();
                       });
  }

  void popFront() VN_REQUIRES(ioThread) {
    frontOutOfLine.reset();
    outgoing.pop_front();
  }

  // A client's front message, dropped unsent by the bound.
  void withdrawFront() VN_REQUIRES(ioThread) {
    sendBound->withdrew();
    drop(outgoing.front(), withdrawnError());
    popFront();
  }

  // Every message queued goes the front's way; barriers run in their turn.
  void withdrawQueued() VN_REQUIRES(ioThread) {
    while (!outgoing.empty()) {
      if (!outgoing.front().isBarrier()) {
        withdrawFront();
        continue;
      }
      runBarrier(outgoing.front());
      outgoing.pop_front();
    }
    refreshDirectSocket();
  }

  // False when the socket is full for now (or the connection closed).
  bool sendOne(const Outgoing& item) VN_REQUIRES(ioThread) {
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
    const int failure = seqpacket::sendDatagram(socket->native_handle(), bytes, descriptors);
    if (failure == 0) {
      vnbase::trace::traceHop(vnbase::trace::Hop::xpcWrite, traceName);
      return true;
    }
    if (failure == EAGAIN || failure == EWOULDBLOCK) return false;
    // The peer is gone; what it sent before it went still counts.
    receiveAvailable();
    close(true);
    return false;
  }

  // Ends the connection for good. The event handler hears of it when it was resumed and `notify`;
  // it and the waiting replies get `reason`, else the plain invalid-connection error.
  void close(bool notify, std::shared_ptr<Error> reason = nullptr) VN_REQUIRES(ioThread) {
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
    outgoing = {};  // its storage too
    // The allocator keeps what a peer held back by its answers freed, unless asked; asked once the
    // I/O work already queued for the peer let go of it too.
    if (throttle && throttle->closed()) onIO([] { ::malloc_trim(0); });
    frontOutOfLine.reset();
    deadlineTimer.reset();
    armedFor.reset();
    member = {};
    tellReadOrGone();
  }

  // A listener's peer the process's peer limit lets go or lets not in: it hears why, if its socket
  // has room, as the last message before the end.
  void dropForLimit(const char* why) VN_REQUIRES(ioThread) {
    if (closed) return;
    auto reason = Error::create(Error::Kind::ConnectionInvalid, why);
    const auto notice = wire::encode({.id = nextID++, .flags = wire::kDropped}, reason.get());
    (void)seqpacket::sendDatagram(socket ? socket->native_handle() : fd.get(), notice.bytes, {});
    close(true, std::move(reason));
  }

  // What a client tells its handlers when its service dropped it; the service's own words follow.
  std::shared_ptr<Error> droppedError(const ObjectRef& body) const VN_REQUIRES(ioThread) {
    auto said = as<Error>(body);
    return Error::create(Error::Kind::ConnectionInvalid,
                         "The service at " + address.value_or(traceName) + " dropped the connection" +
                             (said && said->description() ? ": " + *said->description() : std::string()));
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
  return makeConnection(std::make_shared<State>(endpoint.address(), sendLimit()));
}

Connection::Connection(std::shared_ptr<State> state) : Object(kType), state_(std::move(state)) {}

Connection::~Connection() {
  // Nobody can send on it or answer its messages any more: close the socket, so the peer sees the
  // end and nothing stays open, and tell pending replies. The event handler is not called.
  onIO([state = state_] {
    ioThread.assertHeld();
    state->close(false);
  });
}

void Connection::setTargetQueue(dispatch::Queue queue) {
  state_->submit([state = state_, queue = std::move(queue)] {
    ioThread.assertHeld();
    vnbase::MutexLock guard(state->directLock);
    state->targetQueue = queue;
  });
}

void Connection::setEventHandler(EventHandler handler) {
  state_->submit([state = state_, handler = std::move(handler)] {
    ioThread.assertHeld();
    if (!state->closed) state->eventHandler = handler;
  });
}

void Connection::resume() {
  state_->submit([state = state_] {
    ioThread.assertHeld();
    state->resume();
  });
}

void Connection::cancel() {
  state_->submit([state = state_] {
    ioThread.assertHeld();
    state->close(true);
  });
}

void Connection::send(const ObjectRef& message) { send(message, nullptr); }

void Connection::send(const ObjectRef& message, WriteHandler written) {
  wire::Header header{.id = state_->nextID++};
  if (auto reply = as<Dictionary>(message); reply && reply->origin().replyTo != 0 && !reply->origin().expectsReply) {
    header.flags |= wire::kIsReply;
    header.replyTo = reply->origin().replyTo;
  }
  auto encoded = encodeOrThrow(header, message.get());
  state_->submit(Outgoing{.encoded = std::move(encoded), .body = message, .written = std::move(written)});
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
  Outgoing item{.encoded = std::move(encoded), .body = message, .awaitedReply = header.id, .queuedAt = Clock::now()};
  state_->submit([state = state_, id = header.id, handler = std::move(handler), item = std::move(item)]() mutable {
    ioThread.assertHeld();
    if (state->closed) {
      state->post([handler, error = state->closeReason] { handler(error); });
      return;
    }
    state->pendingReplies.emplace(id, std::move(handler));
    if (state->sendBound) state->sendBound->awaiting(id, item.queuedAt);
    state->enqueue(std::move(item));
  });
}

void Connection::sendBarrier(std::function<void()> barrier) { state_->submit(Outgoing{.barrier = std::move(barrier)}); }

void Connection::sendInterrupt() {
  auto encoded = encodeOrThrow({.id = state_->nextID++, .flags = wire::kInterrupt}, nullptr);
  state_->submit(Outgoing{.encoded = std::move(encoded)});
}

void Connection::enableSim2Host() { state_->sim2Host = true; }

bool Connection::isSim2HostEnabled() const { return state_->sim2Host; }

struct Listener::State : std::enable_shared_from_this<Listener::State> {
  std::string address;
  dispatch::Queue queue;
  ConnectionHandler handler VN_GUARDED_BY(ioThread);
  std::shared_ptr<Acceptor> acceptor VN_GUARDED_BY(ioThread);

  State(std::string address, dispatch::Queue queue, ConnectionHandler handler)
      : address(std::move(address)), queue(std::move(queue)), handler(std::move(handler)) {}

  void start(int listening) VN_REQUIRES(ioThread) {
    acceptor = std::make_shared<Acceptor>(listening, [weak = weak_from_this()](posix::Descriptor peer) {
      ioThread.assertHeld();
      if (auto self = weak.lock()) self->accepted(std::move(peer));
    });
    acceptor->start();
  }

  // The peer reaches the handler, unless the process holds all the peers it may.
  void accepted(posix::Descriptor peer) VN_REQUIRES(ioThread) {
    auto state =
        std::make_shared<Connection::State>(std::move(peer), ServiceLoad::ofProcess(), traceNameOf(address), acceptor);
    if (!state->admit()) return state->dropForLimit(kRefusedForLimit);
    auto connection = makeConnection(std::move(state));
    queue.async([handler = handler, connection] { handler(connection); });
  }
};

std::shared_ptr<Listener> Listener::create(std::string address, dispatch::Queue queue, ConnectionHandler handler) {
  int fd = seqpacket::listenAt(address);
  auto state = std::make_shared<State>(std::move(address), std::move(queue), std::move(handler));
  onIO([state, fd] {
    ioThread.assertHeld();
    state->start(fd);
  });
  return std::make_shared<Listener>(std::move(state));
}

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { cancel(); }

const std::string& Listener::address() const { return state_->address; }

void Listener::cancel() {
  ioQueue().sync([state = state_] {
    ioThread.assertHeld();
    if (auto acceptor = std::exchange(state->acceptor, nullptr)) {
      acceptor->cancel();
      seqpacket::unlinkAddress(state->address);
    }
    state->handler = nullptr;
  });
}

}  // namespace vnp::xpc
