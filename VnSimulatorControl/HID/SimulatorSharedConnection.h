// A connection made once, on demand, and shared: the first caller starts the attempt, callers
// arriving meanwhile wait for the same attempt, later callers get what it made, until reset().
// A failed attempt is forgotten by the call that started it, so the next call tries afresh.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

template <class T>
class SimulatorSharedConnection : public std::enable_shared_from_this<SimulatorSharedConnection<T>> {
 public:
  using Connect = std::function<Task<T>()>;

  // One connection attempt, running or finished.
  class Attempt {
   public:
    // Its value or error. A waiter cancelled while it runs keeps waiting: the attempt is not its.
    Task<T> outcome() const { return outcome_->waitIgnoringCancellation(); }
    bool isFinished() const { return outcome_->hasHappened(); }

   private:
    friend class SimulatorSharedConnection;
    std::shared_ptr<AsyncEvent<T>> outcome_ = std::make_shared<AsyncEvent<T>>();
  };

  static std::shared_ptr<SimulatorSharedConnection> create(Connect connect) {
    return std::shared_ptr<SimulatorSharedConnection>(new SimulatorSharedConnection(std::move(connect)));
  }

  // The stored attempt's value, or that of a new one this call starts. The attempt runs as a task
  // of its own that the callers' cancellation does not reach.
  Task<T> connection() { return connectionOf(this->shared_from_this()); }

  // Forgets the stored attempt and hands it over without cancelling it.
  std::optional<Attempt> reset() {
    std::lock_guard guard(lock_);
    std::optional<Attempt> stored = std::move(attempt_);
    attempt_.reset();
    return stored;
  }

 private:
  explicit SimulatorSharedConnection(Connect connect) : connect_(std::move(connect)) {}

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
      std::lock_guard guard(self->lock_);
      if (!self->attempt_) {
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
      std::lock_guard guard(self->lock_);
      if (self->attempt_ && self->attempt_->outcome_ == attempt.outcome_) self->attempt_.reset();
    }
    std::rethrow_exception(failure);
  }

  const Connect connect_;
  std::mutex lock_;
  std::optional<Attempt> attempt_;
};

}  // namespace vn
