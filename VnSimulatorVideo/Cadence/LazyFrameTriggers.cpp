/*
 * Producers set flags under the mutex and wake the consumer through the stream; the consumer waits
 * out the minimum interval, then takes all the flags at once.
 */
#include "VnSimulatorVideo/Cadence/LazyFrameTriggers.h"

#include <algorithm>

#include "vnbase/threading/Mutex.h"

namespace vn {

LazyFrameTriggers::LazyFrameTriggers(std::uint64_t maximumFramesPerSecond, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)),
      minimumInterval_(static_cast<std::int64_t>(1'000'000'000 / std::max<std::uint64_t>(maximumFramesPerSecond, 1))) {}

void LazyFrameTriggers::noteFrameRendered() {
  {
    vnbase::MutexLock lock(mutex_);
    pending_.frameRendered = true;
  }
  // Yielded after the flag is set, so a consumer woken by it finds the flag.
  stream_.yield({});
}

void LazyFrameTriggers::noteKeyFrameNeeded() {
  {
    vnbase::MutexLock lock(mutex_);
    pending_.keyFrame = true;
  }
  stream_.yield({});
}

// Sets no flag, so a trigger caused by this alone comes out as overlayOnly.
void LazyFrameTriggers::signal() { stream_.yield({}); }

void LazyFrameTriggers::finish() { stream_.finish(); }

Task<std::optional<FrameTrigger>> LazyFrameTriggers::AsyncIterator::next() {
  LazyFrameTriggers& source = *source_;
  std::exception_ptr error;
  try {
    std::optional<std::monostate> signal = co_await source.stream_.next();
    if (!signal) co_return std::nullopt;
    if (lastTrigger_ && source.clock_->now() < *lastTrigger_ + source.minimumInterval_) {
      co_await source.clock_->waitStrictlyUntil(*lastTrigger_ + source.minimumInterval_);
    }
    lastTrigger_ = source.clock_->now();
    Pending taken;
    {
      vnbase::MutexLock lock(source.mutex_);
      // Taken after the wait, so events that arrived during it join this trigger; the exchange
      // clears the flags in the same locked step, so none is lost.
      taken = std::exchange(source.pending_, Pending{});
    }
    co_return FrameTrigger{taken.keyFrame, false, !taken.frameRendered};
  } catch (...) {
    error = std::current_exception();
  }
  if (!isCancellation(error)) std::rethrow_exception(error);
  co_return std::nullopt;
}

}  // namespace vn
