// Clean-up that must run to its end although the task may be cancelled.
//
// Cancellation is sticky: once a task is cancelled, every later co_await in it throws at once,
// before the awaited step starts. asio's switch for that, this_coro::throw_if_cancelled, is
// task-wide. Four helpers, one for each need:
// - ignoringCancellation(step) (TaskHandle.h): the step runs to its end as a task of its own, out
//   of reach of the caller's cancellation. Awaiting it is like any co_await: a task already
//   cancelled throws.
// - withCleanUp(body, cleanUp): the clean-up runs after the body however the body ended, also
//   when the body was cancelled, where any other co_await would throw.
// - withInlineCleanUp(body, call): the same for a clean-up that is a plain call, made inline.
// - runningToEnd(step): the step runs as ignoringCancellation runs it, and its value comes back
//   also to a task that is already cancelled.
// withCleanUp and runningToEnd are the only places that flip throw_if_cancelled, and they restore
// the caller's setting on every path.
#pragma once

#include <asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

// Runs the body; then, however it ended, makes the clean-up with the body's error (null when it
// returned) and runs it to its end as ignoringCancellation does. Returns the body's value or
// rethrows its error; the clean-up's own error is rethrown only after a body that returned.
template <class T>
Task<T> withCleanUp(Task<T> body, std::function<Task<void>(std::exception_ptr)> cleanUp) {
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
  co_await asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr cleanUpFailure;
  try {
    Task<void> step = cleanUp(failure);
    co_await ignoringCancellation(std::move(step));
  } catch (...) {
    cleanUpFailure = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
  if (failure) std::rethrow_exception(failure);
  if (cleanUpFailure) std::rethrow_exception(cleanUpFailure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// As withCleanUp, for a clean-up that is a plain call that cannot throw (giving a lease back): it
// runs inline where the body ended, with no task of its own, so no cancellation can reach it. A
// task already cancelled does not start the body; the clean-up runs and the cancellation is thrown.
template <class T, class CleanUp>
Task<T> withInlineCleanUp(Task<T> body, CleanUp cleanUp) {
  static_assert(std::is_nothrow_invocable_v<CleanUp&>, "an inline clean-up cannot throw");
  std::optional<typename AsyncEvent<T>::Value> value;
  std::exception_ptr failure;
  try {
    co_await checkCancellation();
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
  cleanUp();
  if (failure) std::rethrow_exception(failure);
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
