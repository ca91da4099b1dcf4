// The one way to put a time limit on an asynchronous wait. (Synchronous code, which may not wait
// for a task, bounds its own blocking calls: XcodeDirectory is the one such wait on a child.)
//
// A Deadline runs its `expire` function once, on the serial executor it was made with, when its
// time has passed, unless it was cancelled first. Cancelling or dropping it removes the timer at
// once and releases what `expire` holds, so a wait that ended early leaves nothing queued for the
// rest of its time. Callback code keeps a Deadline beside the state it guards; coroutines use
// withDeadline, which ties one to the life of a wait. withTimeout and AsyncEvent::wait(timeout,
// ...) are built on it.
#pragma once

#include <asio/this_coro.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "VnControlCore/Async/Task.h"

namespace vn {

class Deadline {
 public:
  // Throws InvalidTimeIntervalError for NaN or infinite seconds.
  Deadline(Executor serial, double seconds, std::function<void()> expire);
  Deadline(Executor serial, std::chrono::nanoseconds delay, std::function<void()> expire);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Afterwards `expire` does not run, also when the time passed a moment ago and the timer's
  // handler is already queued. Safe from any thread; idempotent.
  void cancel();

 private:
  struct Timer;
  std::shared_ptr<Timer> timer_;
};

// Awaits the wait and runs `expire` if `seconds` pass first. The wait goes on until it ends:
// `expire` makes it end, as a rule by resolving or failing what it waits for. The timer goes the
// moment the wait ends, however it ends. Seconds are checked before the wait starts.
template <class T>
Task<T> withDeadline(std::chrono::nanoseconds delay, std::function<void()> expire, Task<T> wait) {
  Deadline deadline(co_await asio::this_coro::executor, delay, std::move(expire));
  co_return co_await std::move(wait);
}

template <class T>
Task<T> withDeadline(double seconds, std::function<void()> expire, Task<T> wait) {
  Deadline deadline(co_await asio::this_coro::executor, seconds, std::move(expire));
  co_return co_await std::move(wait);
}

}  // namespace vn
