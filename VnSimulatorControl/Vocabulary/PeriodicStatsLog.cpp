/*
 * Reads two Linux clocks: one that keeps counting while the system is suspended, and a cheaper,
 * coarser one for the timer.
 */
#include "VnSimulatorControl/Vocabulary/PeriodicStatsLog.h"

#include <time.h>

namespace vn {

ContinuousClock::time_point ContinuousClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

PeriodicStatsTimer::Duration PeriodicStatsTimer::coarseNow() noexcept {
  timespec now{};
  // Advances only with the kernel's tick and stands still during suspend.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace vn
