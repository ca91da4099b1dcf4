// The one-shot news of a child's end that every waiter shares: `reaped` as soon as its raw
// status is known, `exited` once its output readers are done and the status is decoded.
#pragma once

#include <optional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Subprocess/TerminationStatus.h"

namespace vn {

class ExitBroadcast {
 public:
  AsyncEvent<TerminationStatus> exited;
  AsyncEvent<> reaped;

  // Waits for `exited`; cancelling the waiting task ends the wait, not the child.
  Task<TerminationStatus> status() const;
  // As status(), but absent once `within` seconds have passed (no limit when absent).
  Task<std::optional<TerminationStatus>> status(std::optional<double> within) const;
  // As status(within), but the waiting task's cancellation neither ends nor shortens the wait; a
  // task cancelled meanwhile sees its cancellation at its next co_await. Answers at once, without
  // awaiting anything, when the status is known or `within` is not positive.
  Task<std::optional<TerminationStatus>> statusIgnoringCancellation(std::optional<double> within) const;
  // The status once `exited` has happened, else absent; never waits.
  std::optional<TerminationStatus> current() const;
  // Whether the child is reaped or its status published: no signal may go to it any more.
  bool hasEnded() const { return reaped.hasHappened() || exited.hasHappened(); }

  // The exit watch that resolves both events; owned here so the watch lives as long as anyone
  // can ask for its news.
  std::optional<TaskHandle<void>> watch;
};

}  // namespace vn
