#include "VnSimulatorVideo/Cadence/CadenceClock.h"

#include "VnControlCore/Async/StrictSleep.h"

namespace vn {

const vnp::dispatch::DedicatedQueue& StrictTimer::queue() {
  // Made on first use and never released: every stream of the process shares it.
  static const auto* queue = new vnp::dispatch::DedicatedQueue("com.quorvel.VnSimulatorControl.frame-cadence");
  return *queue;
}

Task<void> StrictTimer::wait(std::uint64_t untilUptimeNanoseconds) {
  const vnp::dispatch::Timebase timebase = vnp::dispatch::machTimebase();
  co_await strictSleepUntil(untilUptimeNanoseconds * timebase.denom / timebase.numer, queue());
}

CadenceClock CadenceClock::system() {
  return CadenceClock{vnp::dispatch::machAbsoluteTime, vnp::dispatch::machTimebase(), StrictTimer::wait};
}

}  // namespace vn
