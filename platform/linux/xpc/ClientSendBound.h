// How long a client waits for its peer: one limit on the two waits a peer can leave without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vnp::xpc {

// The rule, with the limit L (the send limit):
// - A message the peer leaves untaken for L (its socket full) is withdrawn, and everything queued
//   behind it; until the peer takes a message again, each message that finds its socket full is
//   withdrawn at once.
// - A request fails as soon as it has waited L while the peer has said nothing since a message
//   to it was withdrawn: such a peer may have taken the request in and never answer it, while a
//   peer that still speaks may hold a request open for as long as it likes.
// A wait counts from when the message was queued, or from start() when that was before.
class ClientSendBound {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ClientSendBound(std::chrono::milliseconds limit) : limit_(limit) {}
  std::chrono::milliseconds limit() const { return limit_; }

  // The connection was resumed.
  void start(Clock::time_point now) { startedAt_ = now; }
  // The front message, queued at `queuedAt`, found the peer's socket full.
  void socketFull(Clock::time_point queuedAt);
  // The peer's socket took a message.
  void took();
  // A message was withdrawn unsent.
  void withdrew();
  // The peer sent something.
  void heard() { silent_ = false; }
  // Whether a message that finds the peer's socket full is withdrawn at once.
  bool withdrawsAtOnce() const { return stalled_; }

  // A request queued at `queuedAt` waits for its reply; answered() when it is over, however.
  void awaiting(std::uint64_t request, Clock::time_point queuedAt);
  void answered(std::uint64_t request);

  // The next moment the rule may act; none while nothing is bound to end.
  std::optional<Clock::time_point> deadline() const;
  // Whether the front message has waited for room the limit by now: it and all behind it go.
  bool frontOverdue(Clock::time_point now) const;
  // The requests that fail now; each is forgotten.
  std::vector<std::uint64_t> takeUnanswered(Clock::time_point now);

 private:
  Clock::time_point dueFrom(Clock::time_point queuedAt) const { return std::max(queuedAt, startedAt_) + limit_; }

  const std::chrono::milliseconds limit_;
  Clock::time_point startedAt_{};
  std::optional<Clock::time_point> frontDue_;           // while the socket is full and the peer not stalled
  bool stalled_ = false;                                // withdrew a message; the peer has taken none since
  bool silent_ = false;                                 // withdrew a message; the peer has said nothing since
  std::map<std::uint64_t, Clock::time_point> awaited_;  // request -> queued at
  std::multiset<Clock::time_point> awaitedSince_;       // the same times, earliest first
};

}  // namespace vnp::xpc
