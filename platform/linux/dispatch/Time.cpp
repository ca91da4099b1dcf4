/*
 * Reads CLOCK_MONOTONIC as a count of nanoseconds, so the timebase is 1/1 and dividing by 1e9
 * gives seconds.
 */
#include "vnp/dispatch/Time.h"

#include <time.h>

namespace vnp::dispatch {

std::uint64_t machAbsoluteTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

Timebase machTimebase() { return Timebase{1, 1}; }

double currentMediaTime() { return static_cast<double>(machAbsoluteTime()) / 1e9; }

}  // namespace vnp::dispatch
