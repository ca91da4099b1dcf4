// The library's asynchronous operations: coroutines that can fail and can be cancelled, each
// running on a serial executor (a strand).
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <exception>

namespace vnp::dispatch {
class Queue;
}

namespace vn {

// An operation that can fail: co_await it. Parameters are taken by value.
template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// A serial executor: work on it runs one item at a time. Every task runs on one.
class Strand {
 public:
  // A fresh strand over the shared pool.
  Strand();
  // The executor of a serial queue (a labelled queue, a dedicated queue or the main queue).
  Strand(const vnp::dispatch::Queue& queue);  // NOLINT: a queue is a strand where tasks may run
  // Takes an executor known to be serial, such as that of the running task.
  static Strand adopting(Executor serial);

  const Executor& executor() const { return executor_; }
  operator const Executor&() const { return executor_; }  // NOLINT

 private:
  explicit Strand(Executor executor) : executor_(std::move(executor)) {}
  Executor executor_;
};

// The error a cancelled operation throws: asio::system_error(operation_aborted).
std::exception_ptr cancellationError();
[[noreturn]] void throwCancellation();
bool isCancellation(const std::exception_ptr& error);

// Cancellation is sticky: once a task is cancelled, every later co_await in it throws the
// cancellation error, unless the task turned that off with asio::this_coro::throw_if_cancelled.
// So isCancelled() answers true only in such a task; elsewhere awaiting it throws.
Task<bool> isCancelled();
Task<void> checkCancellation();

// Cancellable sleeps on the continuous clock (Clock.h).
Task<void> sleepFor(double seconds);
Task<void> sleepFor(std::chrono::nanoseconds duration);

}  // namespace vn
