// Push requests of a stream without a fixed rate: one for each batch of events (a rendered frame, an
// overlay change, a key-frame need), at most maximumFramesPerSecond a second. Events are coalesced
// and delayed, never dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/NewestStream.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorVideo/Cadence/FrameTrigger.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class LazyFrameTriggers {
 public:
  struct Pending {
    bool keyFrame = false;
    bool frameRendered = false;
  };

  class AsyncIterator {
   public:
    // The next trigger, or nothing once the triggers are finished or the waiting task is cancelled.
    Task<std::optional<FrameTrigger>> next();

   private:
    friend class LazyFrameTriggers;
    explicit AsyncIterator(std::shared_ptr<LazyFrameTriggers> source) : source_(std::move(source)) {}
    std::shared_ptr<LazyFrameTriggers> source_;
    // None at first, so the first trigger is never delayed.
    std::optional<Clock::Instant> lastTrigger_;
  };

  explicit LazyFrameTriggers(std::uint64_t maximumFramesPerSecond,
                             std::shared_ptr<const Clock> clock = continuousClock());

  // Producers; none blocks.
  void noteFrameRendered();
  void noteKeyFrameNeeded();
  void signal();
  void finish();

  // One consumer.
  static AsyncIterator makeAsyncIterator(std::shared_ptr<LazyFrameTriggers> triggers) {
    return AsyncIterator(std::move(triggers));
  }
  Clock::Duration minimumInterval() const { return minimumInterval_; }

 private:
  NewestStream<std::monostate> stream_;
  vnbase::Mutex mutex_;
  Pending pending_ VN_GUARDED_BY(mutex_);
  std::shared_ptr<const Clock> clock_;
  Clock::Duration minimumInterval_;
};

}  // namespace vn
