// Push requests at a fixed rate on a fixed grid of deadlines of the clock. A late consumer gets one
// immediate trigger marked overran; the missed deadlines are skipped, never made up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorVideo/Cadence/FrameTrigger.h"

namespace vn {

class FrameCadence {
 public:
  class Iterator {
   public:
    // A rate so high that the interval truncates to zero is held at one nanosecond.
    explicit Iterator(std::uint64_t framesPerSecond, std::shared_ptr<const Clock> clock = continuousClock());

    // The next trigger, after waiting for its deadline where needed; nothing once the calling task
    // is cancelled.
    Task<std::optional<FrameTrigger>> next();

    Clock::Duration interval() const { return interval_; }
    Clock::Instant nextDeadline() const { return nextDeadline_; }

   private:
    std::shared_ptr<const Clock> clock_;
    Clock::Duration interval_;
    Clock::Instant nextDeadline_;
    bool firstTickPending_ = true;
  };

  explicit FrameCadence(std::uint64_t framesPerSecond) : framesPerSecond_(framesPerSecond) {}
  Iterator makeIterator(std::shared_ptr<const Clock> clock = continuousClock()) const {
    return Iterator(framesPerSecond_, std::move(clock));
  }
  std::uint64_t framesPerSecond() const { return framesPerSecond_; }

 private:
  std::uint64_t framesPerSecond_;
};

}  // namespace vn
