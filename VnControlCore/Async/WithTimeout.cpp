#include "VnControlCore/Async/WithTimeout.h"

#include <asio/this_coro.hpp>
#include <stdexcept>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn::detail {

namespace {

Task<void> failAfter(std::chrono::nanoseconds limit, ErrorFactory orThrow) {
  co_await sleepFor(limit);
  std::exception_ptr error = orThrow ? orThrow() : nullptr;
  if (!error) throw std::logic_error("A time-out made no error");
  std::rethrow_exception(error);
}

}  // namespace

Task<void> raceAgainstTimer(std::chrono::nanoseconds limit, ErrorFactory orThrow, Task<void> operation) {
  const Strand here = Strand::adopting(co_await asio::this_coro::executor);
  // Resolved by whichever child ends first, with its error or without one.
  auto first = std::make_shared<EventCore>();
  auto operationEnded = std::make_shared<EventCore>();
  auto timerEnded = std::make_shared<EventCore>();
  auto reportTo = [first](std::shared_ptr<EventCore> ended) {
    return [first, ended](std::exception_ptr error) {
      first->resolve(error);
      ended->resolve(nullptr);
    };
  };
  auto operationTask = startTask(here, std::move(operation), reportTo(operationEnded));
  auto timerTask = startTask(here, failAfter(limit, std::move(orThrow)), reportTo(timerEnded));

  // From here on every wait must run to its end, also when the caller is cancelled.
  const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr decided = co_await awaitEvent(first, CancelReaction::forward, [operationTask, timerTask] {
    cancelTask(operationTask);
    cancelTask(timerTask);
  });
  cancelTask(operationTask);
  cancelTask(timerTask);
  co_await awaitEvent(operationEnded, CancelReaction::ignore);
  co_await awaitEvent(timerEnded, CancelReaction::ignore);
  co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
  if (decided) std::rethrow_exception(decided);
}

}  // namespace vn::detail
