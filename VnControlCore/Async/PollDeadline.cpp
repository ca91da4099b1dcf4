/*
 * Turns a limit in seconds into a fixed end instant and returns a check that throws a
 * PollTimeoutError, carrying the deadline, from that instant on.
 */
#include "VnControlCore/Async/PollDeadline.h"

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

PollTimeoutError::PollTimeoutError(PollDeadline deadline)
    : Error("Timed out after " + doubleDescription(deadline.timeout) + " seconds waiting for " + deadline.waitingFor),
      deadline_(std::move(deadline)) {}

std::function<void()> PollDeadline::start() const {
  std::shared_ptr<const Clock> clock = continuousClock();
  const Clock::Instant now = clock->now();
  const Clock::Duration limit = durationFromSeconds(timeout);
  // Adding a huge limit to now would overflow, so one that exceeds the room left ends at the
  // clock's last instant.
  const Clock::Instant end = limit > Clock::Instant::max() - now ? Clock::Instant::max() : now + limit;
  return [clock = std::move(clock), end, deadline = *this] {
    if (clock->now() >= end) throw PollTimeoutError(deadline);
  };
}

}  // namespace vn
