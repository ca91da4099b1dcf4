// Push requests at a fixed rate on a fixed grid of deadlines in host ticks. A late consumer gets one
// immediate trigger marked overran; the missed deadlines are skipped, never made up.
#pragma once

#include <cstdint>
#include <optional>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorVideo/Cadence/CadenceClock.h"
#include "VnSimulatorVideo/Cadence/FrameTrigger.h"

namespace vn {

class FrameCadence {
 public:
  class Iterator {
   public:
    // A rate so high that the interval truncates to zero ticks is held at one tick.
    explicit Iterator(std::uint64_t framesPerSecond, CadenceClock clock = CadenceClock::system());

    // The next trigger, after waiting for its deadline where needed; nothing once the calling task
    // is cancelled.
    Task<std::optional<FrameTrigger>> next();

    std::uint64_t intervalMach() const { return intervalMach_; }
    std::uint64_t nextDeadlineMach() const { return nextDeadlineMach_; }

   private:
    CadenceClock clock_;
    std::uint64_t intervalMach_;
    std::uint64_t nextDeadlineMach_;
    bool firstTickPending_ = true;
  };

  explicit FrameCadence(std::uint64_t framesPerSecond) : framesPerSecond_(framesPerSecond) {}
  Iterator makeIterator(CadenceClock clock = CadenceClock::system()) const { return Iterator(framesPerSecond_, clock); }
  std::uint64_t framesPerSecond() const { return framesPerSecond_; }

 private:
  std::uint64_t framesPerSecond_;
};

}  // namespace vn
