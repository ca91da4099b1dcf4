// Unstructured tasks: spawn a coroutine on a strand, cancel it, await its value.
#pragma once

#include <asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Task.h"

namespace vn {

namespace detail {

class TaskControl;
// Starts the task on the strand (never inside this call) and calls `ended` there once it has
// ended, with its error or null.
std::shared_ptr<TaskControl> startTask(const Strand& strand, Task<void> task,
                                       std::function<void(std::exception_ptr)> ended);
// Emits the cancellation on the task's strand; a task that has ended ignores it.
void cancelTask(const std::shared_ptr<TaskControl>& control);

template <class T>
Task<void> deliverTo(Task<T> task, std::shared_ptr<AsyncEvent<T>> outcome) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    outcome->happen();
  } else {
    T value = co_await std::move(task);
    outcome->happen(std::move(value));
  }
}

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  // Asks the task to stop; it sees the cancellation at its next co_await.
  void cancel() const { detail::cancelTask(control_); }
  // The task's value or error; cancelling the waiter ends the wait, not the task.
  Task<T> value() const { return outcome_->wait(); }
  // Waits until the task has ended, however it ended; neither throws nor can be cancelled (a task
  // that is already cancelled must first turn off asio::this_coro::throw_if_cancelled, or the
  // co_await itself throws).
  Task<void> finished() const { return finishedOn(outcome_); }
  bool isFinished() const { return outcome_->hasHappened(); }
  // As value(), but cancelling the waiter cancels the task and still waits for its end.
  Task<T> join() const {
    return outcome_->waitCancellingWith([control = control_] { detail::cancelTask(control); });
  }

 private:
  template <class U>
  friend TaskHandle<U> spawn(const Strand& strand, Task<U> task);
  template <class U>
  friend Task<U> ignoringCancellation(Task<U> operation);
  TaskHandle(std::shared_ptr<detail::TaskControl> control, std::shared_ptr<AsyncEvent<T>> outcome)
      : control_(std::move(control)), outcome_(std::move(outcome)) {}

  static Task<void> finishedOn(std::shared_ptr<AsyncEvent<T>> outcome) {
    try {
      co_await outcome->waitIgnoringCancellation();
    } catch (...) {
      // How it ended is for value() to tell.
    }
  }

  std::shared_ptr<detail::TaskControl> control_;
  std::shared_ptr<AsyncEvent<T>> outcome_;
};

// The handle does not own the task's life: dropping it leaves the task running. Whoever spawns a
// task cancels and awaits it when it is torn down.
template <class T>
TaskHandle<T> spawn(const Strand& strand, Task<T> task) {
  auto outcome = std::make_shared<AsyncEvent<T>>();
  auto control =
      detail::startTask(strand, detail::deliverTo(std::move(task), outcome), [outcome](std::exception_ptr error) {
        // Set when the task was cancelled before it started.
        if (error) outcome->fail(error);
      });
  return TaskHandle<T>(std::move(control), std::move(outcome));
}

// Runs the task on another strand and awaits it there; cancelling the caller cancels the task
// (on its own strand) and still waits for it to end.
template <class T>
Task<T> runOn(Strand strand, Task<T> task) {
  TaskHandle<T> handle = spawn(strand, std::move(task));
  co_return co_await handle.join();
}

// Runs the step to its end, out of reach of the caller's cancellation, as a task of its own on the
// caller's strand (see CleanUp.h). A caller cancelled meanwhile gets the step's value or error all
// the same, and its next co_await throws the cancellation error as usual.
template <class T>
Task<T> ignoringCancellation(Task<T> step) {
  Executor here = co_await asio::this_coro::executor;
  TaskHandle<T> handle = spawn(Strand::adopting(here), std::move(step));
  // The one wait ignores cancellation, and nothing is awaited after it.
  co_return co_await handle.outcome_->waitIgnoringCancellation();
}

}  // namespace vn
