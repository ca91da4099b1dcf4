// Runs two operations side by side until the first of them ends.
#pragma once

#include "VnControlCore/Async/Task.h"

namespace vn {

// Both run as tasks of their own on the caller's strand. The first to end decides: its error is
// rethrown, or the call returns. The other is cancelled and awaited before the call returns, so an
// operation that ignores cancellation delays the return but not the decision. Cancelling the caller
// cancels both; the first of them to end then decides.
Task<void> race(Task<void> first, Task<void> second);

}  // namespace vn
