/*
 * Reads the coarse monotonic clock as a nanosecond duration, which PeriodicStatsTimer::tick() uses
 * to dismiss early ticks cheaply.
 */
#include "VnControlCore/Async/PeriodicStatsLog.h"

#include <time.h>

namespace vn {

PeriodicStatsTimer::Duration PeriodicStatsTimer::coarseNow() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace vn
