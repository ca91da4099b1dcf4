// The platform's monotonic clocks.
#pragma once

#include <cstdint>

namespace vnp::dispatch {

// Monotonic nanoseconds (the timebase is 1/1).
std::uint64_t machAbsoluteTime();

// Monotonic seconds, on the same clock.
double currentMediaTime();

}  // namespace vnp::dispatch
