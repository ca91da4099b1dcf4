/*
 * Starts both operations as tasks on the caller's strand and waits on a shared decision event that
 * the first to end resolves. Clean-up then cancels both and waits for both end events, and only
 * after that is the decided error rethrown.
 */
#include "VnControlCore/Async/Race.h"

#include <asio/this_coro.hpp>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

namespace {

Task<void> bothEnded(std::shared_ptr<detail::EventCore> first, std::shared_ptr<detail::EventCore> second) {
  co_await detail::awaitEvent(first, detail::CancelReaction::ignore);
  co_await detail::awaitEvent(second, detail::CancelReaction::ignore);
}

}  // namespace

Task<void> race(Task<void> first, Task<void> second) {
  using detail::CancelReaction;
  // With one strand for both tasks their end callbacks run one at a time, so which came first is
  // well defined without a lock.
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

  Task<std::exception_ptr> decisionMade = detail::awaitEvent(decision, CancelReaction::forward, cancelBoth);
  // Cancelling both here stops the loser; for the winner, cancelTask finds it ended and does
  // nothing.
  auto endBoth = [firstEnded, secondEnded, cancelBoth](std::exception_ptr) {
    cancelBoth();
    return bothEnded(firstEnded, secondEnded);
  };
  std::exception_ptr decided = co_await withCleanUp(std::move(decisionMade), endBoth);
  if (decided) std::rethrow_exception(decided);
}

}  // namespace vn
