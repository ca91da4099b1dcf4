// How a listener serves one of its peers: no faster than the peer takes its answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace vnp::xpc {

// The rule: while 4 MiB of answers wait for the peer to take them, or 256 of its messages wait for
// their handler, nothing more is read from it; a peer that leaves that much waiting for 10 s is
// dropped. So a peer that asks and never reads costs the service bounded memory.
class ListenerThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kQueuedLimit = 4u << 20;
  static constexpr std::size_t kInFlightLimit = 256;
  static constexpr std::chrono::seconds kStuckLimit{10};

  // Bytes queued for the peer, and bytes that left the queue (written or dropped).
  void queued(std::size_t bytes, Clock::time_point now);
  void unqueued(std::size_t bytes);
  // One of the peer's messages handed to its handler, and one the handler is done with.
  void handedOn() { ++inFlight_; }
  void handled() { --inFlight_; }

  // Asked before each read: false while the peer is served as fast as it takes, and reading
  // then stays paused until resumesReading() says otherwise.
  bool mayRead();
  // True, once, when reading was paused and the peer took enough to be read again.
  bool resumesReading();

  // When the peer will have left its queue full for the limit; none while it is below.
  std::optional<Clock::time_point> deadline() const;
  // The peer has left its queue full for the limit: it is dropped.
  bool isStuck(Clock::time_point now) const;

 private:
  bool congested() const { return queuedBytes_ >= kQueuedLimit || inFlight_ >= kInFlightLimit; }

  std::size_t queuedBytes_ = 0;
  std::size_t inFlight_ = 0;
  bool readPaused_ = false;
  std::optional<Clock::time_point> fullSince_;
};

}  // namespace vnp::xpc
