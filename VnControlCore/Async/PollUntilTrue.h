// The standard wait-until-a-condition-holds loop.
#pragma once

#include <functional>
#include <optional>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/Task.h"

namespace vn {

// Checks the condition on the queue until it returns true, sleeping `interval` seconds between
// checks. The deadline counts from the call and is consulted only after a false answer, before
// sleeping. The condition's errors pass through; cancellation ends the loop.
Task<void> pollUntilTrue(Strand queue, double interval, std::optional<PollDeadline> deadline,
                         std::function<bool()> condition);

}  // namespace vn
