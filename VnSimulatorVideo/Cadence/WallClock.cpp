/*
 * Reads the system clock, which can jump when the host's time is set.
 */
#include "VnSimulatorVideo/Cadence/WallClock.h"

#include <chrono>

namespace vn {

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vn
