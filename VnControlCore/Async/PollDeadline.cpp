#include "VnControlCore/Async/PollDeadline.h"

#include <chrono>

#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

PollTimeoutError::PollTimeoutError(PollDeadline deadline)
    : Error("Timed out after " + doubleDescription(deadline.timeout) + " seconds waiting for " + deadline.waitingFor),
      deadline_(std::move(deadline)) {}

std::function<void()> PollDeadline::start() const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const std::chrono::nanoseconds limit = durationFromSeconds(timeout);
  const Clock::time_point end = limit > Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
  return [end, deadline = *this] {
    if (Clock::now() >= end) throw PollTimeoutError(deadline);
  };
}

}  // namespace vn
