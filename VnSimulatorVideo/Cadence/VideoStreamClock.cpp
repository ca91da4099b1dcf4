/*
 * Reads the two host clocks as seconds in floating point.
 */
#include "VnSimulatorVideo/Cadence/VideoStreamClock.h"

#include <chrono>

#include "vnp/dispatch/Time.h"

namespace vn {

VideoStreamClock::~VideoStreamClock() = default;

double systemUptimeSeconds() {
  const vnp::dispatch::Timebase timebase = vnp::dispatch::machTimebase();
  const double ticks = static_cast<double>(vnp::dispatch::machAbsoluteTime());
  // Multiplying as double avoids integer overflow; with a timebase of 125/3, 24,000,000 ticks give
  // 1 second.
  return ticks * timebase.numer / timebase.denom / 1e9;
}

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vn
