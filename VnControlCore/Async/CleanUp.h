// Clean-up that must run to its end although the task may be cancelled.
//
// Cancellation is sticky: once a task is cancelled, every later co_await in it throws at once,
// before the awaited step starts. asio's switch for that, this_coro::throw_if_cancelled, is
// task-wide. Three helpers, one for each need:
// - ignoringCancellation(step) (TaskHandle.h): the step runs to its end as a task of its own, out
//   of reach of the caller's cancellation. Awaiting it is like any co_await: a task already
//   cancelled throws.
// - withCleanUp(body, cleanUp): the clean-up (a task, or a plain call made inline) runs after the
//   body however the body ended, also when the body was cancelled, where any other co_await would
//   throw.
// - runningToEnd(step): the step runs as ignoringCancellation runs it, and its value comes back
//   also to a task that is already cancelled.
// withCleanUp and runningToEnd are the only places that flip throw_if_cancelled, and they restore
// the caller's setting on every path.
#pragma once

#include <asio/this_coro.hpp>
#include <exception>
#include <optional>
#include <type_traits>

#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

// Runs the body; then, however it ended, runs the clean-up, and returns the body's value or rethrows
// its error. The clean-up is one of two kinds:
// - made from the body's error (null when it returned) as a Task<void>, and run to its end as
//   ignoringCancellation runs it; its own error is rethrown only after a body that returned;
// - a plain call that cannot throw (giving a lease back), made inline where the body ended, with no
//   task of its own, so no cancellation can reach it: a clean-up task costs about a tenth of a
//   millisecond.
// A task already cancelled does not start the body; the clean-up runs and the cancellation is thrown.
template <class T, class CleanUp>
Task<T> withCleanUp(Task<T> body, CleanUp cleanUp) {
  constexpr bool plainCall = std::is_invocable_v<CleanUp&>;
  static_assert(!plainCall || std::is_nothrow_invocable_v<CleanUp&>, "a plain clean-up cannot throw");
  const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
  std::optional<typename AsyncEvent<T>::Value> value;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      value.emplace();
    } else {
      T result = co_await std::move(body);
      value.emplace(std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::exception_ptr cleanUpFailure;
  if constexpr (plainCall) {
    cleanUp();
  } else {
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
      Task<void> step = cleanUp(failure);
      co_await ignoringCancellation(std::move(step));
    } catch (...) {
      cleanUpFailure = std::current_exception();
    }
    co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
  }
  if (failure) std::rethrow_exception(failure);
  if (cleanUpFailure) std::rethrow_exception(cleanUpFailure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// Runs the step to its end as ignoringCancellation does and returns its value or rethrows its
// error, also in a task that is already cancelled.
template <class T>
Task<T> runningToEnd(Task<T> step) {
  const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<typename AsyncEvent<T>::Value> value;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await ignoringCancellation(std::move(step));
      value.emplace();
    } else {
      T result = co_await ignoringCancellation(std::move(step));
      value.emplace(std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace vn
