// Runs a plain function on a serial queue from asynchronous code and hands back its value or
// rethrows its exception. Once submitted the function runs: cancellation does not stop it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "VnControlCore/Async/Task.h"

namespace vn {

namespace detail {

// A move-only nullary function.
class Job {
 public:
  template <class F>
  explicit Job(F work) : body_(std::make_unique<Body<F>>(std::move(work))) {}
  void operator()() { body_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Body : Base {
    explicit Body(F work) : work(std::move(work)) {}
    void run() override { work(); }
    F work;
  };
  std::unique_ptr<Base> body_;
};

// `onCancel` (when set) runs on the cancelling thread if the caller is cancelled while the job
// is queued or running; the caller still waits for the job to end.
Task<void> performOn(Strand queue, Job job, std::function<void()> onCancel = {});

}  // namespace detail

// Blocking work goes to a DedicatedQueue, never to a strand over the shared pool.
template <class F>
Task<std::invoke_result_t<F&>> perform(Strand queue, F work) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    co_await detail::performOn(std::move(queue), detail::Job(std::move(work)));
  } else {
    auto result = std::make_shared<std::optional<Result>>();
    co_await detail::performOn(std::move(queue),
                               detail::Job([work = std::move(work), result]() mutable { result->emplace(work()); }));
    co_return std::move(**result);
  }
}

// As above, and cancelling the caller meanwhile runs `onCancel` on the cancelling thread: an
// action that makes the blocked work return soon (shutting a socket down), never one that
// waits. The caller still waits for the work to end, then sees its value or error.
template <class F>
Task<std::invoke_result_t<F&>> perform(Strand queue, F work, std::function<void()> onCancel) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    co_await detail::performOn(std::move(queue), detail::Job(std::move(work)), std::move(onCancel));
  } else {
    auto result = std::make_shared<std::optional<Result>>();
    co_await detail::performOn(std::move(queue),
                               detail::Job([work = std::move(work), result]() mutable { result->emplace(work()); }),
                               std::move(onCancel));
    co_return std::move(**result);
  }
}

}  // namespace vn
