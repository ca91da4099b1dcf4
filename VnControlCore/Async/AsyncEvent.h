// A one-shot result that any number of tasks can await, before or after it is resolved. The first
// resolution wins; later ones are ignored.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Async/WithTimeout.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

namespace detail {

// What a waiter does when its task is cancelled before the event resolves.
enum class CancelReaction {
  resume,   // resume at once with the cancellation error
  ignore,   // keep waiting
  forward,  // call the given function once and keep waiting
};

// The value-less core of an event: its lock, whether it happened, its error and its waiters.
class EventCore {
 public:
  class Waiter;

  EventCore();
  ~EventCore();
  EventCore(const EventCore&) = delete;
  EventCore& operator=(const EventCore&) = delete;

  // Resolves the event when it is still pending: `store` runs under the lock, then the waiters
  // resume outside it. Returns false (and does nothing) when it had already happened.
  bool resolve(std::exception_ptr error, const std::function<void()>& store = {});
  bool hasHappened() const;
  // The error of an event that failed; null while pending or after success.
  std::exception_ptr error() const;

 private:
  friend struct EventAccess;
  mutable vnbase::Mutex mutex_;
  bool happened_ VN_GUARDED_BY(mutex_) = false;
  std::exception_ptr error_ VN_GUARDED_BY(mutex_);
  std::uint64_t nextKey_ VN_GUARDED_BY(mutex_) = 0;
  std::map<std::uint64_t, std::unique_ptr<Waiter>> waiters_ VN_GUARDED_BY(mutex_);
};

// Waits for the core to resolve and returns its error (null on success) instead of throwing it.
// A waiter resumed by cancellation returns the cancellation error.
Task<std::exception_ptr> awaitEvent(std::shared_ptr<EventCore> core, CancelReaction reaction,
                                    std::function<void()> onCancel = {});

}  // namespace detail

template <class T = void>
class AsyncEvent {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  // The outcome: the value, or the error the event failed with.
  using Result = std::variant<Value, std::exception_ptr>;

  AsyncEvent() = default;
  AsyncEvent(const AsyncEvent&) = delete;
  AsyncEvent& operator=(const AsyncEvent&) = delete;

  void happen(Value value)
    requires(!std::is_void_v<T>)
  {
    state_->resolve(nullptr, [&] { state_->value.emplace(std::move(value)); });
  }
  void happen()
    requires std::is_void_v<T>
  {
    state_->resolve(nullptr, [&] { state_->value.emplace(); });
  }
  void fail(std::exception_ptr error) { state_->resolve(std::move(error)); }

  // The value, the event's error, or the cancellation error when the waiting task is cancelled
  // before the event resolves.
  Task<T> wait() const { return waitOn(state_, detail::CancelReaction::resume, {}); }
  // As wait(), but cancelling the waiting task does not end the wait. A task that is already
  // cancelled must first turn off asio::this_coro::throw_if_cancelled, or the co_await throws.
  Task<T> waitIgnoringCancellation() const { return waitOn(state_, detail::CancelReaction::ignore, {}); }
  // As waitIgnoringCancellation(), but cancelling the waiting task calls onCancel once (to make
  // whatever resolves the event finish early).
  Task<T> waitCancellingWith(std::function<void()> onCancel) const {
    return waitOn(state_, detail::CancelReaction::forward, std::move(onCancel));
  }
  // As wait(), limited in time: throws PollTimeoutError of PollDeadline{timeout, waitingFor} when
  // the time passes first. The event itself stays pending.
  Task<T> wait(double timeout, std::string waitingFor) const {
    PollDeadline deadline{timeout, std::move(waitingFor)};
    return withTimeout<T>(
        timeout, [deadline] { return std::make_exception_ptr(PollTimeoutError(deadline)); }, wait());
  }

  bool hasHappened() const { return state_->hasHappened(); }
  std::optional<Result> result() const {
    if (!state_->hasHappened()) return std::nullopt;
    if (std::exception_ptr error = state_->error()) return Result(std::in_place_index<1>, error);
    return Result(std::in_place_index<0>, *state_->value);
  }

 private:
  struct State : detail::EventCore {
    // Set under the core's lock while it resolves, never changed afterwards: readable without
    // the lock once the event is known to have happened.
    std::optional<Value> value;
  };

  static Task<T> waitOn(std::shared_ptr<State> state, detail::CancelReaction reaction, std::function<void()> onCancel) {
    std::exception_ptr error = co_await detail::awaitEvent(state, reaction, std::move(onCancel));
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return *state->value;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vn
