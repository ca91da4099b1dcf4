// Statistics that are reported at a fixed interval: callers update a state value of their own from
// any thread, and a tick tells them when an interval has passed since the last report.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "VnControlCore/Async/Clock.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class PeriodicStatsTimer {
 public:
  using Instant = Clock::Instant;
  using Duration = std::chrono::nanoseconds;

  struct Elapsed {
    Duration interval;  // since the previous report (or since the start, the first time)
    Duration total;     // since the start
  };
  struct Started {};
  struct Pending {};
  using Tick = std::variant<Elapsed, Started, Pending>;

  explicit PeriodicStatsTimer(Duration interval, std::shared_ptr<const Clock> clock = continuousClock())
      : interval_(interval), clock_(std::move(clock)), onHostClock_(clock_ == continuousClock()) {}

  // The first tick starts the clock; later ones report an interval once at least `interval` has
  // gone by since the last report. Reading the continuous clock costs more than the rest of a
  // frame's bookkeeping, so on the host's clock ticks that the cheap coarse monotonic clock shows
  // to be early return at once: it never runs faster than the continuous one, so no report comes
  // early; after the machine slept, one may come up to an interval late.
  Tick tick() {
    if (!onHostClock_) return tick(clock_->now());
    const auto coarse = coarseNow();
    if (quietUntil_ && coarse < *quietUntil_) return Pending{};
    const Instant now = clock_->now();
    Tick result = tick(now);
    quietUntil_ = coarse + (*lastLogTime_ + interval_ - now) - kCoarseResolution;
    return result;
  }
  Tick tick(Instant now) {
    if (!startTime_ || !lastLogTime_) {
      startTime_ = now;
      lastLogTime_ = now;
      return Started{};
    }
    if (now - *lastLogTime_ < interval_) return Pending{};
    const Instant previous = *lastLogTime_;
    lastLogTime_ = now;
    return Elapsed{now - previous, now - *startTime_};
  }

  const std::optional<Instant>& startTime() const { return startTime_; }
  const std::optional<Instant>& lastLogTime() const { return lastLogTime_; }
  Duration interval() const { return interval_; }

 private:
  // What one step of the coarse clock may hide, with room to spare.
  static constexpr Duration kCoarseResolution = std::chrono::milliseconds(20);
  static Duration coarseNow() noexcept;

  std::optional<Duration> quietUntil_;
  std::optional<Instant> startTime_;
  std::optional<Instant> lastLogTime_;
  Duration interval_;
  std::shared_ptr<const Clock> clock_;
  bool onHostClock_;
};

template <class State>
class PeriodicStatsLog {
 public:
  using Duration = PeriodicStatsTimer::Duration;

  struct Elapsed {
    State current;  // the state now
    State last;     // the state at the previous report (the initial state the first time)
    Duration interval;
    Duration total;
  };
  using Started = PeriodicStatsTimer::Started;
  using Pending = PeriodicStatsTimer::Pending;
  using Tick = std::variant<Elapsed, Started, Pending>;

  PeriodicStatsLog(State initial, Duration interval, std::shared_ptr<const Clock> clock = continuousClock())
      : state_(initial), lastLogged_(initial), timer_(interval, std::move(clock)) {}
  PeriodicStatsLog(const PeriodicStatsLog&) = delete;
  PeriodicStatsLog& operator=(const PeriodicStatsLog&) = delete;

  // Runs the body on the state under the lock. The lock is not re-entrant: the body must not call
  // back into this log.
  template <class Body>
  auto update(Body&& body) {
    vnbase::MutexLock lock(mutex_);
    return body(state_);
  }

  // As update(), then advances the timer in the same locked section.
  template <class Body>
  auto updateAndTick(Body&& body) {
    vnbase::MutexLock lock(mutex_);
    if constexpr (std::is_void_v<decltype(body(state_))>) {
      body(state_);
      return tickLocked();
    } else {
      auto result = body(state_);
      return std::pair{std::move(result), tickLocked()};
    }
  }

  State snapshot() const {
    vnbase::MutexLock lock(mutex_);
    return state_;
  }

  std::optional<PeriodicStatsTimer::Instant> startTime() const {
    vnbase::MutexLock lock(mutex_);
    return timer_.startTime();
  }

 private:
  Tick tickLocked() VN_REQUIRES(mutex_) {
    PeriodicStatsTimer::Tick tick = timer_.tick();
    if (auto* elapsed = std::get_if<PeriodicStatsTimer::Elapsed>(&tick)) {
      Elapsed report{state_, lastLogged_, elapsed->interval, elapsed->total};
      lastLogged_ = state_;
      return report;
    }
    if (std::holds_alternative<Started>(tick)) return Started{};
    return Pending{};
  }

  mutable vnbase::Mutex mutex_;
  State state_ VN_GUARDED_BY(mutex_);
  State lastLogged_ VN_GUARDED_BY(mutex_);
  PeriodicStatsTimer timer_ VN_GUARDED_BY(mutex_);
};

}  // namespace vn
