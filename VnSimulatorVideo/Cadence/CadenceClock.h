// The host ticks and the strict wait that pacing uses; tests give their own.
#pragma once

#include <cstdint>
#include <functional>

#include "VnControlCore/Async/Task.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/dispatch/Time.h"

namespace vn {

struct CadenceClock {
  // The host's monotonic tick counter.
  std::function<std::uint64_t()> now;
  vnp::dispatch::Timebase timebase;
  // Returns once the uptime clock reaches the nanosecond instant; fails with the cancellation error
  // when the waiting task is cancelled first.
  std::function<Task<void>(std::uint64_t untilUptimeNanoseconds)> wait;

  // Ticks and StrictTimer::wait.
  static CadenceClock system();

  // Conversions in unsigned 64-bit integers, multiplying first and dividing last.
  std::uint64_t nanoseconds(std::uint64_t ticks) const { return ticks * timebase.numer / timebase.denom; }
  std::uint64_t ticks(std::uint64_t nanoseconds) const { return nanoseconds * timebase.denom / timebase.numer; }
};

// The one strict wait of every cadence in the process: a one-shot timer with no slack on the
// process-wide queue "com.quorvel.VnSimulatorControl.frame-cadence".
struct StrictTimer {
  static const vnp::dispatch::DedicatedQueue& queue();
  static Task<void> wait(std::uint64_t untilUptimeNanoseconds);
};

}  // namespace vn
