#include "VnControlCore/Async/Race.h"

#include <asio/this_coro.hpp>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

Task<void> race(Task<void> first, Task<void> second) {
  using detail::CancelReaction;
  const Strand here = Strand::adopting(co_await asio::this_coro::executor);
  // Resolved by whichever task ends first, with its error or without one.
  auto decision = std::make_shared<detail::EventCore>();
  auto firstEnded = std::make_shared<detail::EventCore>();
  auto secondEnded = std::make_shared<detail::EventCore>();
  auto reportTo = [decision](std::shared_ptr<detail::EventCore> ended) {
    return [decision, ended](std::exception_ptr error) {
      decision->resolve(error);
      ended->resolve(nullptr);
    };
  };
  auto firstTask = detail::startTask(here, std::move(first), reportTo(firstEnded));
  auto secondTask = detail::startTask(here, std::move(second), reportTo(secondEnded));
  auto cancelBoth = [firstTask, secondTask] {
    detail::cancelTask(firstTask);
    detail::cancelTask(secondTask);
  };

  // From here on every wait must run to its end, also when the caller is cancelled.
  const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr decided = co_await detail::awaitEvent(decision, CancelReaction::forward, cancelBoth);
  cancelBoth();
  co_await detail::awaitEvent(firstEnded, CancelReaction::ignore);
  co_await detail::awaitEvent(secondEnded, CancelReaction::ignore);
  co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
  if (decided) std::rethrow_exception(decided);
}

}  // namespace vn
