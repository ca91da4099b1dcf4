#include "VnSimulatorVideo/Cadence/FrameCadence.h"

#include <algorithm>

namespace vn {

FrameCadence::Iterator::Iterator(std::uint64_t framesPerSecond, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)),
      interval_(std::max<std::int64_t>(
          static_cast<std::int64_t>(1'000'000'000 / std::max<std::uint64_t>(framesPerSecond, 1)), 1)),
      nextDeadline_(clock_->now() + interval_) {}

Task<std::optional<FrameTrigger>> FrameCadence::Iterator::next() {
  std::exception_ptr error;
  try {
    co_await checkCancellation();
    if (firstTickPending_) {
      // The first trigger comes at once; the second is still due one interval after creation.
      firstTickPending_ = false;
      co_return FrameTrigger{};
    }
    const Clock::Instant now = clock_->now();
    const Clock::Instant deadline = nextDeadline_;
    if (now < deadline) {
      co_await clock_->waitStrictlyUntil(deadline);
      nextDeadline_ = deadline + interval_;
      co_return FrameTrigger{};
    }
    // Late, equality included: one overrun trigger now, and the grid's next point after now.
    const std::int64_t missed = (now - deadline) / interval_;
    nextDeadline_ = deadline + (missed + 1) * interval_;
    co_return FrameTrigger{false, true, false};
  } catch (...) {
    error = std::current_exception();
  }
  if (!isCancellation(error)) std::rethrow_exception(error);
  co_return std::nullopt;
}

}  // namespace vn
