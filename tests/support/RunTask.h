// Runs a task of the async layer to its end from a test's thread.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <type_traits>

#include "VnControlCore/Async/Task.h"

namespace vn::testing {

template <class T>
Task<void> fulfil(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      T value = co_await std::move(task);
      promise->set_value(std::move(value));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

// Runs the task on a fresh strand (or the given one) and returns its value or rethrows its
// error. A task that never ends aborts the test program rather than hang it.
template <class T>
T runTask(Task<T> task, Strand strand = Strand(), std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  asio::co_spawn(strand.executor(), fulfil(std::move(task), promise), asio::detached);
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "A task did not end within %lld seconds\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return future.get();
}

inline Task<void> nothing() { co_return; }

// Returns once the work posted to the strand before the call has run: a cancellation sent to a
// task on it has reached the task, a task spawned on it has started.
inline void settle(const Strand& strand) { runTask(nothing(), strand); }

}  // namespace vn::testing
