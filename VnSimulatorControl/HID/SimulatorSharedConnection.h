// A connection made once, on demand, and shared: the first caller starts the attempt, callers
// arriving meanwhile wait for the same attempt, later callers get what it made, until reset().
// A failed attempt is forgotten by the call that started it, so the next call tries afresh.
// An optional stamp, taken as each attempt starts, tells an owner how old an attempt is.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class Simulator;

// The stamp of a simulator's connections: the device's raw state as an attempt starts, so a
// state change can tell the attempts it is older than. Holds the simulator weakly; 0 once it is
// gone (its attempt fails then anyway).
std::function<std::uint64_t()> deviceStateStamp(const std::shared_ptr<Simulator>& simulator);

// Whether the device's change to `newState`, heard now, may have come after an attempt with that
// stamp started. Notifications arrive in order but late; a boot goes booting, then booted, and is
// left only through shutting down or shut down. So a change to booting or booted no later in the
// boot than the stamped state is older than the attempt; every other change may be newer.
bool mayOutdate(std::uint64_t newState, const std::optional<std::uint64_t>& stamp);

template <class T>
class SimulatorSharedConnection : public std::enable_shared_from_this<SimulatorSharedConnection<T>> {
 public:
  using Connect = std::function<Task<T>()>;
  using Stamp = std::function<std::uint64_t()>;

  // One connection attempt, running or finished.
  class Attempt {
   public:
    // Its value or error. A waiter cancelled while it runs keeps waiting: the attempt is not its.
    Task<T> outcome() const { return outcome_->waitIgnoringCancellation(); }
    bool isFinished() const { return outcome_->hasHappened(); }
    // What the holder's stamp gave as the attempt started; none without a stamp.
    std::optional<std::uint64_t> stamp() const { return stamp_; }

   private:
    friend class SimulatorSharedConnection;
    std::shared_ptr<AsyncEvent<T>> outcome_ = std::make_shared<AsyncEvent<T>>();
    std::optional<std::uint64_t> stamp_;
  };

  // The stamp runs under the holder's lock, so it is ordered with resetIf().
  static std::shared_ptr<SimulatorSharedConnection> create(Connect connect, Stamp stamp = nullptr) {
    return std::shared_ptr<SimulatorSharedConnection>(
        new SimulatorSharedConnection(std::move(connect), std::move(stamp)));
  }

  // The stored attempt's value, or that of a new one this call starts. The attempt runs as a task
  // of its own that the callers' cancellation does not reach.
  Task<T> connection() { return connectionOf(this->shared_from_this()); }

  // Forgets the stored attempt and hands it over without cancelling it.
  std::optional<Attempt> reset() {
    vnbase::MutexLock guard(lock_);
    std::optional<Attempt> stored = std::move(attempt_);
    attempt_.reset();
    return stored;
  }

  // reset(), only when `stale` says so of the stored attempt; a kept attempt stays stored.
  std::optional<Attempt> resetIf(const std::function<bool(const Attempt&)>& stale) {
    vnbase::MutexLock guard(lock_);
    if (!attempt_ || !stale(*attempt_)) return std::nullopt;
    std::optional<Attempt> stored = std::move(attempt_);
    attempt_.reset();
    return stored;
  }

 private:
  SimulatorSharedConnection(Connect connect, Stamp stamp) : connect_(std::move(connect)), stamp_(std::move(stamp)) {}

  static Task<void> run(Connect connect, std::shared_ptr<AsyncEvent<T>> outcome) {
    try {
      T value = co_await connect();
      outcome->happen(std::move(value));
    } catch (...) {
      outcome->fail(std::current_exception());
    }
  }

  static Task<T> connectionOf(std::shared_ptr<SimulatorSharedConnection> self) {
    Attempt attempt;
    bool started = false;
    {
      vnbase::MutexLock guard(self->lock_);
      if (!self->attempt_) {
        if (self->stamp_) attempt.stamp_ = self->stamp_();
        self->attempt_ = attempt;
        started = true;
        // Dropping the handle leaves the task running; its end is the outcome.
        spawn(Strand(), run(self->connect_, attempt.outcome_));
      }
      attempt = *self->attempt_;
    }
    std::exception_ptr failure;
    try {
      T value = co_await attempt.outcome();
      co_return value;
    } catch (...) {
      failure = std::current_exception();
    }
    if (started && attempt.isFinished()) {
      vnbase::MutexLock guard(self->lock_);
      if (self->attempt_ && self->attempt_->outcome_ == attempt.outcome_) self->attempt_.reset();
    }
    std::rethrow_exception(failure);
  }

  const Connect connect_;
  const Stamp stamp_;
  vnbase::Mutex lock_;
  std::optional<Attempt> attempt_ VN_GUARDED_BY(lock_);
};

}  // namespace vn
