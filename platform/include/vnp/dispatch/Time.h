// The platform's monotonic clocks.
#pragma once

#include <cstdint>

namespace vnp::dispatch {

// Monotonic ticks: nanoseconds, so the timebase is 1/1.
std::uint64_t machAbsoluteTime();

// The ratio that turns ticks into nanoseconds: ticks × numer ÷ denom.
struct Timebase {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
};
Timebase machTimebase();

// Monotonic seconds, on the same clock.
double currentMediaTime();

}  // namespace vnp::dispatch
