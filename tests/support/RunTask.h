// Runs a task of the async layer to its end from a test's thread.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "VnControlCore/Async/Task.h"

namespace vn::testing {

// Runs the task on a fresh strand (or the given one) and returns its value or rethrows its
// error. A task that never ends aborts the test program rather than hang it.
template <class T>
T runTask(Task<T> task, Strand strand = Strand(), std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::future<T> future = asio::co_spawn(strand.executor(), std::move(task), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "A task did not end within %lld seconds\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return future.get();
}

}  // namespace vn::testing
