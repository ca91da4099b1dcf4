// Waiting for a target to reach or leave a state, by polling it on its work queue every 0.1 s.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Management/Target.h"

namespace vn {

// Returns once the target's state is the given one; checks at once, so a target already there
// returns without sleeping. Fails with PollTimeoutError at the deadline (none: no limit) or with
// the cancellation error.
Task<void> TargetResolveState(std::shared_ptr<Target> target, TargetState state, std::optional<PollDeadline> deadline);
// Returns once the target's state differs from the given one; fails as above.
Task<void> TargetResolveLeavesState(std::shared_ptr<Target> target, TargetState state,
                                    std::optional<PollDeadline> deadline);

}  // namespace vn
