/*
 * Reports a child's end and delivers signals to it. Plain waits, timed waits and the immediate
 * look all read one shared exit broadcast, so copies of the handle agree. Termination sends the
 * chosen signal, waits out the grace period, then sends SIGKILL and waits again without a limit.
 */
#include "VnControlCore/Subprocess/RunningSubprocess.h"

#include <signal.h>

#include "VnControlCore/Text/DoubleDescription.h"
#include "vnp/darwin/ProcessHandle.h"

namespace vn {

Task<TerminationStatus> RunningSubprocess::terminationStatus() const { return exit->status(); }

Task<std::optional<TerminationStatus>> RunningSubprocess::terminationStatus(double within) const {
  return exit->status(within);
}

std::optional<TerminationStatus> RunningSubprocess::observedTerminationStatus() const { return exit->current(); }

void RunningSubprocess::sendSignal(int signal) const {
  // Once a child is reaped the system may give its identifier to another process, so a late kill
  // by number could hit a stranger.
  if (exit->hasEnded()) {
    return;
  }
  if (handle) {
    handle->sendSignal(signal);
  } else {
    ::kill(processIdentifier, signal);
  }
}

namespace {

// Runs as a task of its own, out of reach of the caller's cancellation.
Task<TerminationStatus> terminateChild(RunningSubprocess child, int signal, double gracePeriod) {
  child.sendSignal(signal);
  std::optional<TerminationStatus> status = co_await child.exit->statusIgnoringCancellation(gracePeriod);
  if (status) {
    co_return *status;
  }
  if (child.logger) {
    child.logger->log("Process " + std::to_string(child.processIdentifier) + " didn't exit after wait for " +
                      doubleDescription(gracePeriod) + " seconds for sending signal " + std::to_string(signal) +
                      ", sending SIGKILL now.");
  }
  child.sendSignal(SIGKILL);
  // nullopt sets no limit here, because a process can neither catch nor ignore SIGKILL.
  status = co_await child.exit->statusIgnoringCancellation(std::nullopt);
  co_return *status;
}

}  // namespace

Task<TerminationStatus> RunningSubprocess::terminate(int signal, double gracePeriod) const {
  return ignoringCancellation(terminateChild(*this, signal, gracePeriod));
}

}  // namespace vn
