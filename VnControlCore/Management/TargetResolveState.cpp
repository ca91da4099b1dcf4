/*
 * Turns both waits into a poll of the target's state on the target's own work queue; the two
 * differ only in the condition.
 */
#include "VnControlCore/Management/TargetResolveState.h"

#include "VnControlCore/Async/PollUntilTrue.h"

namespace vn {

namespace {

constexpr double kStatePollInterval = 0.1;

}  // namespace

Task<void> TargetResolveState(std::shared_ptr<Target> target, TargetState state, std::optional<PollDeadline> deadline) {
  const Strand queue(target->workQueue());
  // The condition holds the shared pointer by value, so the target outlives the poll.
  return pollUntilTrue(queue, kStatePollInterval, std::move(deadline),
                       [target, state] { return target->state() == state; });
}

Task<void> TargetResolveLeavesState(std::shared_ptr<Target> target, TargetState state,
                                    std::optional<PollDeadline> deadline) {
  const Strand queue(target->workQueue());
  // A state left and entered again between two polls goes unnoticed.
  return pollUntilTrue(queue, kStatePollInterval, std::move(deadline),
                       [target, state] { return target->state() != state; });
}

}  // namespace vn
