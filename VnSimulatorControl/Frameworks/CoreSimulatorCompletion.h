// Waits for a simulator-framework call that reports its outcome through a completion handler.
#pragma once

#include <functional>
#include <optional>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/Task.h"
#include "vnp/fnd/Error.h"

namespace vn {

using CoreSimulatorCompletionHandler = std::function<void(vnp::fnd::ErrorRef error)>;

// Runs `body` at once with a completion handler and waits until the handler is called: returns
// when it is called without an error and throws the error otherwise. Calls after the first are
// ignored. The wait cannot be cancelled; with a deadline it fails with the deadline's
// PollTimeoutError once the deadline passes without a call.
Task<void> awaitCoreSimulatorCompletion(std::function<void(CoreSimulatorCompletionHandler)> body,
                                        std::optional<PollDeadline> deadline = std::nullopt);

}  // namespace vn
