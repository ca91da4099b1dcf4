// The handle of a running child: its identifier, the news of its end, signals and termination.
// Copies share the same news.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Subprocess/ExitBroadcast.h"

namespace vnp::darwin {
class ProcessHandle;
}

namespace vn {

struct RunningSubprocess {
  std::int32_t processIdentifier = 0;
  std::shared_ptr<ExitBroadcast> exit;
  Logger logger;
  // When present, signals go through it and so can only reach this child.
  std::shared_ptr<vnp::darwin::ProcessHandle> handle;

  // Waits for the published status; cancelling the waiting task leaves the child running.
  Task<TerminationStatus> terminationStatus() const;
  // Absent when the status has not been published within `seconds`; the child is untouched.
  Task<std::optional<TerminationStatus>> terminationStatus(double within) const;
  std::optional<TerminationStatus> observedTerminationStatus() const;
  // Does nothing once the child is reaped.
  void sendSignal(int signal) const;
  // Sends `signal`, waits `gracePeriod` seconds for the end, then sends SIGKILL and waits for the
  // status. Cannot be cancelled: a task cancelled meanwhile still gets the status and sees its
  // cancellation at its next co_await. On a child that has ended it returns the status at once.
  // Throws only SubprocessError::waitFailed, when the child's end could not be observed.
  Task<TerminationStatus> terminate(int signal, double gracePeriod) const;
};

}  // namespace vn
