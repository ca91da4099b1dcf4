// How a listener serves its peers: each no faster than it takes its answers, and all of them,
// with every other listener's of the process, within what the process can hold.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/linux/xpc/Socket.h"
#include "vnbase/threading/ThreadSafety.h"

namespace vnp::xpc {

// The rule for the pace of accepting, a rate with a burst: after `burst` accepts at once, one more
// each 1/`perSecond`; time not used builds the burst up again. A listener keeps one, and all the
// listeners of a process share another, so that peers that connect and close as fast as they can
// cost the process a bounded share of a core, however many listeners or client processes they use.
// A peer that asks something gives its accept back: the pace holds back those that only connect,
// never a client that opens a connection for each thing it asks.
class AcceptRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kListenerRate = 250;
  static constexpr int kListenerBurst = 64;
  static constexpr double kProcessRate = 500;
  static constexpr int kProcessBurst = 256;

  AcceptRate(double perSecond, int burst)
      : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / perSecond))),
        burst_(burst) {}

  // When the next accept may be made: `now` or earlier when it may be made at once.
  Clock::time_point nextAt() const { return due_ - (burst_ - 1) * interval_; }
  // An accept made at `now`.
  void took(Clock::time_point now) { due_ = std::max(due_, now) + interval_; }
  // An accept given back; what is given back while the burst is whole is lost, as unused time is.
  void gaveBack() { due_ -= interval_; }

 private:
  Clock::duration interval_;
  int burst_;
  Clock::time_point due_{};  // where the accepts made so far put the clock of the steady rate
};

// What the peers of every listener of the process hold together: the promise of bounded memory
// is the process's, however many services it offers. Shared by the peers' throttles, all on the
// one I/O thread.
//
// The rule for the process as a whole: its peers' untaken answers together may cost kAnswersLimit
// before they hold back the peers that leave them; and their messages waiting for a handler
// together may cost kHandedOnLimit before the peers that sent them are read no more until their
// handlers catch up (see ListenerThrottle). Its listeners accept at the process's pace together
// (see AcceptPacing).
class ServiceLoad {
 public:
  static constexpr std::size_t kAnswersLimit = 16u << 20;
  static constexpr std::size_t kHandedOnLimit = 16u << 20;

  // The one every listener of this process shares.
  static const std::shared_ptr<ServiceLoad>& ofProcess();

  bool full() const VN_REQUIRES(seqpacket::ioThread) { return queuedCost_ >= kAnswersLimit; }
  bool handlersFull() const VN_REQUIRES(seqpacket::ioThread) { return handedOnCost_ >= kHandedOnLimit; }

 private:
  friend class ListenerThrottle;
  friend class AcceptPacing;

  // The sum of its peers' throttles' own.
  std::size_t queuedCost_ VN_GUARDED_BY(seqpacket::ioThread) = 0;
  std::size_t handedOnCost_ VN_GUARDED_BY(seqpacket::ioThread) = 0;
  AcceptRate accepts_ VN_GUARDED_BY(seqpacket::ioThread){AcceptRate::kProcessRate, AcceptRate::kProcessBurst};
};

// The rule for one listener's accepting: while kUnreadLimit of its accepted peers wait for their
// reading to start, no more are accepted; and no faster than its own AcceptRate and its process's
// allow.
class AcceptPacing {
 public:
  using Clock = AcceptRate::Clock;
  static constexpr std::size_t kUnreadLimit = 64;

  explicit AcceptPacing(std::shared_ptr<ServiceLoad> service) : service_(std::move(service)) {}

  // A peer accepted at `now` (refused ones count too: taking them costs as much), and one no longer
  // waiting: its reading started, or it went before.
  void accepted(Clock::time_point now) VN_REQUIRES(seqpacket::ioThread);
  void readOrGone() VN_REQUIRES(seqpacket::ioThread) { --unread_; }
  // An accepted peer asked its first question: its accept is given back to both rates.
  void asked() VN_REQUIRES(seqpacket::ioThread);
  // Asked before each accept: true when accepting pauses here, and it stays paused until
  // resumesAccepting() says it goes on.
  bool pausesAccepting() VN_REQUIRES(seqpacket::ioThread);
  // True, once, when accepting was paused and enough accepted peers were read or went.
  bool resumesAccepting() VN_REQUIRES(seqpacket::ioThread);
  // Asked before each accept: when the pace lets the next be made, none when at once.
  std::optional<Clock::time_point> waitsUntil(Clock::time_point now) const VN_REQUIRES(seqpacket::ioThread);

 private:
  std::shared_ptr<ServiceLoad> service_;
  AcceptRate own_ VN_GUARDED_BY(seqpacket::ioThread){AcceptRate::kListenerRate, AcceptRate::kListenerBurst};
  std::size_t unread_ VN_GUARDED_BY(seqpacket::ioThread) = 0;
  bool acceptPaused_ VN_GUARDED_BY(seqpacket::ioThread) = false;
};

// The rule for one peer: nothing more is read from it while its untaken answers cost kPeerCostLimit
// (or anything at all while the process's services are full), or while its messages waiting for their handler
// number kInFlightLimit or cost kPeerCostLimit (or anything at all while the service's handlers are
// full). A peer whose untaken answers hold its reading so for kStuckLimit on end is dropped; one
// held by slow handlers is not, as that is the service's doing. A peer that asks and never reads,
// or asks faster than it is served, costs the service bounded memory and descriptors so.
class ListenerThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kPeerCostLimit = 4u << 20;
  static constexpr std::size_t kInFlightLimit = 256;
  static constexpr std::chrono::seconds kStuckLimit{10};

  // What a queued answer or a message waiting for its handler keeps: its encoding, its body (about
  // as many bytes again, and an allocation for each of its objects), its place in the queue and
  // the descriptors it carries, each priced so that a peer's limit holds 256 of them.
  static constexpr std::size_t kObjectCost = 128;
  static constexpr std::size_t kEntryCost = 256;
  static constexpr std::size_t kDescriptorCost = 16u << 10;
  static constexpr std::size_t costOf(std::size_t encodedBytes, std::size_t objects, std::size_t descriptors) {
    return 2 * encodedBytes + objects * kObjectCost + kEntryCost + descriptors * kDescriptorCost;
  }

  explicit ListenerThrottle(std::shared_ptr<ServiceLoad> service) : service_(std::move(service)) {}

  // An answer of that cost queued for the peer, and one that left the queue written.
  void queued(std::size_t cost, Clock::time_point now) VN_REQUIRES(seqpacket::ioThread);
  void unqueued(std::size_t cost) VN_REQUIRES(seqpacket::ioThread);
  // The connection closed: whatever it still queued leaves the service's count. True when its
  // answers ever held it: what they kept is worth giving back to the system.
  bool closed() VN_REQUIRES(seqpacket::ioThread);
  // One of the peer's messages handed to its handler at what it keeps, and one the handler is done
  // with. A closed peer's messages still count until their handlers are done with them.
  void handedOn(std::size_t cost) VN_REQUIRES(seqpacket::ioThread);
  void handled(std::size_t cost) VN_REQUIRES(seqpacket::ioThread);

  // Asked before each read: true when reading pauses here, and it stays paused until
  // resumesReading() says it goes on.
  bool pausesReading(Clock::time_point now) VN_REQUIRES(seqpacket::ioThread);
  // True, once, when reading was paused and may go on.
  bool resumesReading() VN_REQUIRES(seqpacket::ioThread);

  // When the peer's untaken answers will have held its reading for the limit; none while they do not.
  std::optional<Clock::time_point> deadline() const VN_REQUIRES(seqpacket::ioThread);
  // Asked once the deadline passed: true when the peer is dropped now. A peer whose answers no
  // longer hold it (the service no longer full) starts afresh.
  bool dropsAt(Clock::time_point now) VN_REQUIRES(seqpacket::ioThread);

 private:
  bool heldByAnswers() const VN_REQUIRES(seqpacket::ioThread) {
    return queuedCost_ >= kPeerCostLimit || (queuedCost_ > 0 && service_->full());
  }
  bool heldByHandlers() const VN_REQUIRES(seqpacket::ioThread) {
    return inFlight_ >= kInFlightLimit || inFlightCost_ >= kPeerCostLimit ||
           (inFlightCost_ > 0 && service_->handlersFull());
  }
  bool held() const VN_REQUIRES(seqpacket::ioThread) { return heldByAnswers() || heldByHandlers(); }
  void noteHeld(Clock::time_point now) VN_REQUIRES(seqpacket::ioThread);

  std::shared_ptr<ServiceLoad> service_;
  std::size_t queuedCost_ VN_GUARDED_BY(seqpacket::ioThread) = 0;
  std::size_t inFlight_ VN_GUARDED_BY(seqpacket::ioThread) = 0;
  std::size_t inFlightCost_ VN_GUARDED_BY(seqpacket::ioThread) = 0;
  bool readPaused_ VN_GUARDED_BY(seqpacket::ioThread) = false;
  // Since its answers hold its reading.
  std::optional<Clock::time_point> heldSince_ VN_GUARDED_BY(seqpacket::ioThread);
  bool everHeld_ VN_GUARDED_BY(seqpacket::ioThread) = false;
};

}  // namespace vnp::xpc
