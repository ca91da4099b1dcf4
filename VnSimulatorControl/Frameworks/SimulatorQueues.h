// The process-wide queues on which simulator-framework completions and background steps run. They
// do not block: every completion only resumes a waiting task.
#pragma once

#include "vnp/dispatch/Queue.h"

namespace vn {

// Work the user waits for (completions of shutdown, erase and delete).
vnp::dispatch::Queue userInitiatedQueue();
// Background work of default importance (completions of create and clone).
vnp::dispatch::Queue defaultQueue();
// The thread on which the device calls that block run (application listings, location, media),
// so no pool thread waits for the device.
vnp::dispatch::Queue deviceCallQueue();

}  // namespace vn
