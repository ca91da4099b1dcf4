// Time as the library keeps it: nanoseconds of one continuous clock that goes on counting while
// the host sleeps, so a sleep and a deadline set at the same moment end together after a suspend.
// Components take the clock they read and sleep on; tests hand them one they move by hand.
#pragma once

#include <chrono>
#include <memory>

#include "VnControlCore/Async/Task.h"

namespace vn {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::time_point<Clock, Duration>;

  virtual ~Clock();

  virtual Instant now() const = 0;
  // Returns once now() has reached `deadline` (at once when it has passed); ends with the
  // cancellation error when the waiting task is cancelled first.
  virtual Task<void> sleepUntil(Instant deadline) const = 0;
  // As sleepUntil(), on a one-shot timer without slack: it ends as close to the deadline as the
  // system allows, never early. For pacing, where a late wake-up shows as a late frame.
  virtual Task<void> waitStrictlyUntil(Instant deadline) const = 0;

  // Sleeps `duration` counted from now; a negative one does not sleep.
  Task<void> sleep(Duration duration) const;
  // Seconds go through durationFromSeconds (Seconds.h).
  Task<void> sleep(double seconds) const;
};

// A duration as a number of seconds.
inline double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }
inline double seconds(Clock::Instant instant) { return seconds(instant.time_since_epoch()); }

// The host's continuous clock (the boot-time clock); every sleep and deadline of the library runs
// on it.
std::shared_ptr<const Clock> continuousClock();

}  // namespace vn
