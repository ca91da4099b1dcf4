/*
 * Turns a call that reports through a completion handler into an awaitable one: the handler
 * settles an event, and the coroutine waits on that event, under the deadline if there is one.
 */
#include "VnSimulatorControl/Frameworks/CoreSimulatorCompletion.h"

#include <memory>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"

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
  // Shared with the handler, which may still be called after a timeout has ended this coroutine.
  auto completed = std::make_shared<AsyncEvent<>>();
  body([completed](vnp::fnd::ErrorRef error) {
    if (error) {
      completed->fail(std::make_exception_ptr(*error));
    } else {
      completed->happen();
    }
  });
  co_await ignoringCancellation(waitForCompletion(completed, std::move(deadline)));
}

}  // namespace vn
