// Runs a task of the async layer to its end from a test's thread.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include "VnControlCore/Async/Task.h"

namespace vn::testing {

// What a task ended with, kept by the test's thread. The task's thread lets go of its error before
// it hands the error over, so the test's thread holds it last and destroys it: an error destroyed
// by the task's thread would look unordered with the test's reads of it, as its count is kept
// where the sanitizer does not look.
template <class T>
class TaskOutcome {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>>;

  void finish(Value value, std::exception_ptr error) {
    // Notified under the lock: once the waiter sees the outcome, this thread no longer touches it.
    std::lock_guard guard(lock_);
    if constexpr (!std::is_void_v<T>) {
      if (value) value_.emplace(std::move(*value));
    }
    error_ = std::move(error);
    finished_ = true;
    changed_.notify_all();
  }

  // False when the task did not end within the limit.
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return finished_; });
  }
  // The value, or the error rethrown.
  T take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool finished_ = false;
  Value value_;
  std::exception_ptr error_;
};

template <class T>
Task<void> fulfil(Task<T> task, TaskOutcome<T>* outcome) {
  typename TaskOutcome<T>::Value value;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      T result = co_await std::move(task);
      value.emplace(std::move(result));
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Out of the handler, so that this thread holds the error only through `error`.
  outcome->finish(std::move(value), std::move(error));
}

// Runs the task on a fresh strand (or the given one) and returns its value or rethrows its
// error. A task that never ends aborts the test program rather than hang it.
template <class T>
T runTask(Task<T> task, Strand strand = Strand(), std::chrono::seconds limit = std::chrono::seconds(120)) {
  TaskOutcome<T> outcome;
  asio::co_spawn(strand.executor(), fulfil(std::move(task), &outcome), asio::detached);
  if (!outcome.waitFor(limit)) {
    std::fprintf(stderr, "A task did not end within %lld seconds\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return outcome.take();
}

inline Task<void> nothing() { co_return; }

// Returns once the work posted to the strand before the call has run: a cancellation sent to a
// task on it has reached the task, a task spawned on it has started.
inline void settle(const Strand& strand) { runTask(nothing(), strand); }

}  // namespace vn::testing
