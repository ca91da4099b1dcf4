/*
 * Repeats a check on the queue, then the deadline test, then a sleep, until the condition holds or
 * something throws.
 */
#include "VnControlCore/Async/PollUntilTrue.h"

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/Seconds.h"

namespace vn {

Task<void> pollUntilTrue(Strand queue, double interval, std::optional<PollDeadline> deadline,
                         std::function<bool()> condition) {
  std::function<void()> checkDeadline;
  if (deadline) checkDeadline = deadline->start();
  const std::chrono::nanoseconds pause = durationFromSeconds(interval);
  co_await checkCancellation();
  for (;;) {
    // perform() takes its function by value, so each round runs a fresh copy; a condition that
    // keeps state between rounds must hold it by pointer or reference.
    const bool holds = co_await perform(queue, condition);
    if (holds) co_return;
    if (checkDeadline) checkDeadline();
    co_await sleepFor(pause);
    co_await checkCancellation();
  }
}

}  // namespace vn
