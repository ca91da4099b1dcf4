/*
 * Lets a coroutine await an operation that reports through a completion handler. The handler
 * completes a shared event and the coroutine waits on it, up to the deadline if there is one.
 */
#include "VnSimulatorControl/Utility/CoreSimulatorCompletion.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

#include "VnControlCore/Async/AsyncEvent.h"

namespace vn {

namespace {

Task<void> waitForCompletion(std::shared_ptr<AsyncEvent<>> completed, std::optional<PollDeadline> deadline) {
  if (deadline) {
    co_await completed->wait(deadline->timeout, deadline->waitingFor);
  } else {
    co_await completed->wait();
  }
}

}  // namespace

Task<void> awaitCoreSimulatorCompletion(std::function<void(CoreSimulatorCompletionHandler)> body,
                                        std::optional<PollDeadline> deadline) {
  auto completed = std::make_shared<AsyncEvent<>>();
  // Captures the event by shared pointer, so a handler that runs after the wait has ended still
  // has a live event to complete.
  body([completed](vnp::fnd::ErrorRef error) {
    if (error) {
      completed->fail(std::make_exception_ptr(*error));
    } else {
      completed->happen();
    }
  });
  // The wait runs detached from the caller's cancellation; a caller cancelled meanwhile sees it at
  // its next wait.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  // With this left on, a cancelled caller would throw at its next co_await instead of waiting for
  // the completion.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr failure;
  try {
    Executor executor = co_await asio::this_coro::executor;
    // The empty slot keeps the caller's cancellation from being passed on to the spawned wait.
    co_await asio::co_spawn(executor, waitForCompletion(completed, std::move(deadline)),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  } catch (...) {
    failure = std::current_exception();
  }
  // Restored on success and failure alike, which is why the exception is stored first and rethrown
  // only afterwards.
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vn
