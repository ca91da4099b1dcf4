/*
 * Waits on an event that either the timer's handler or the waiter's cancellation ends, then
 * cancels the timer and rethrows the cancellation if there was one.
 */
#include "VnControlCore/Async/StrictSleep.h"

#include "VnControlCore/Async/AsyncEvent.h"
#include "vnp/dispatch/StrictTimer.h"

namespace vn {

Task<void> strictSleepUntil(std::uint64_t deadline, vnp::dispatch::Queue timerQueue) {
  auto fired = std::make_shared<detail::EventCore>();
  vnp::dispatch::StrictTimer timer(std::move(timerQueue));
  // The handler co-owns the event, so the event lasts as long as the handler does.
  timer.scheduleAt(deadline, [fired] { fired->resolve(nullptr); });
  std::exception_ptr cancelled = co_await detail::awaitEvent(fired, detail::CancelReaction::resume);
  timer.cancel();
  if (cancelled) std::rethrow_exception(cancelled);
}

}  // namespace vn
