#include "VnSimulatorVideo/Cadence/FrameCadence.h"

#include <algorithm>

namespace vn {

FrameCadence::Iterator::Iterator(std::uint64_t framesPerSecond, CadenceClock clock) : clock_(std::move(clock)) {
  const std::uint64_t nanoseconds = 1'000'000'000 / std::max<std::uint64_t>(framesPerSecond, 1);
  intervalMach_ = std::max<std::uint64_t>(clock_.ticks(nanoseconds), 1);
  nextDeadlineMach_ = clock_.now() + intervalMach_;
}

Task<std::optional<FrameTrigger>> FrameCadence::Iterator::next() {
  std::exception_ptr error;
  try {
    co_await checkCancellation();
    if (firstTickPending_) {
      // The first trigger comes at once; the second is still due one interval after creation.
      firstTickPending_ = false;
      co_return FrameTrigger{};
    }
    const std::uint64_t now = clock_.now();
    const std::uint64_t deadline = nextDeadlineMach_;
    if (now < deadline) {
      co_await clock_.wait(clock_.nanoseconds(deadline));
      nextDeadlineMach_ = deadline + intervalMach_;
      co_return FrameTrigger{};
    }
    // Late, equality included: one overrun trigger now, and the grid's next point after now.
    const std::uint64_t missed = (now - deadline) / intervalMach_;
    nextDeadlineMach_ = deadline + (missed + 1) * intervalMach_;
    co_return FrameTrigger{false, true, false};
  } catch (...) {
    error = std::current_exception();
  }
  if (!isCancellation(error)) std::rethrow_exception(error);
  co_return std::nullopt;
}

}  // namespace vn
