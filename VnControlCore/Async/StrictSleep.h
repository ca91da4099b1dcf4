// A cancellable wait until an instant of the monotonic clock, on a strict one-shot timer: it ends
// as close to the instant as the system allows, never early.
#pragma once

#include <cstdint>

#include "VnControlCore/Async/Task.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

// Returns once vnp::dispatch::machAbsoluteTime() has reached `deadline` (at once when it has
// passed). The timer's handler runs on `timerQueue` and resumes the waiter from there. Cancelling
// the waiting task ends the wait with the cancellation error.
Task<void> strictSleepUntil(std::uint64_t deadline, vnp::dispatch::Queue timerQueue);

}  // namespace vn
