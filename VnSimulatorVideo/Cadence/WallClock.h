// The wall clock, which dates frame 0 of a stream; media times come from the stream's Clock.
#pragma once

namespace vn {

// Seconds since 1 January 1970.
double wallClockSeconds();

}  // namespace vn
