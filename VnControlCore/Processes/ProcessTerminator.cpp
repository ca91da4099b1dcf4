/*
 * Signals a process and, when the options ask for it, waits for its end and escalates to SIGKILL.
 * Both public overloads of terminate wrap their way of reaching the process, by identifier or by
 * handle, into callbacks, and the static overload runs the same steps over them: validate, check
 * existence, signal, wait, escalate. The waits poll on the work queue and turn a time-out into
 * false, so other errors still leave them as exceptions. Escalation re-enters the static overload
 * with the same callbacks and a second configuration whose signal is SIGKILL.
 */
#include "VnControlCore/Processes/ProcessTerminator.h"

#include <poll.h>
#include <signal.h>

#include <functional>
#include <system_error>

#include "VnControlCore/Async/PollUntilTrue.h"
#include "VnControlCore/Errors/Overloaded.h"
#include "vnp/darwin/ProcessHandle.h"

namespace vn {
namespace {

constexpr std::int32_t kSigkill = 9;
constexpr double kExitPollInterval = 0.1;

// True when the process left the table within the time-out.
Task<bool> waitForDisappearance(std::shared_ptr<ProcessFetcher> fetcher, Strand workQueue,
                                std::int32_t processIdentifier, double timeout) {
  PollDeadline deadline{timeout,
                        "process " + std::to_string(processIdentifier) + " to be removed from the process table"};
  bool gone = true;
  try {
    co_await pollUntilTrue(workQueue, kExitPollInterval, deadline,
                           [fetcher, processIdentifier] { return !fetcher->processInfo(processIdentifier); });
  } catch (const PollTimeoutError&) {
    // Only the time-out becomes a result; any other exception of the poll, such as cancellation,
    // passes on to the caller.
    gone = false;
  }
  co_return gone;
}

bool hasEnded(const vnp::darwin::ProcessHandle& process) {
  struct pollfd entry = {process.exitDescriptor(), POLLIN, 0};
  // The zero time-out makes the call return at once, so it never blocks the work queue. A result
  // of 0 means nothing is ready yet, and -1 for a failed call also reads as not ended, so the
  // surrounding poll asks again.
  return ::poll(&entry, 1, 0) > 0;
}

// True when the process ended within the time-out.
Task<bool> waitForEnd(std::shared_ptr<vnp::darwin::ProcessHandle> process, Strand workQueue, double timeout) {
  PollDeadline deadline{timeout, "process " + std::to_string(process->processIdentifier()) + " to end"};
  bool ended = true;
  try {
    co_await pollUntilTrue(workQueue, kExitPollInterval, deadline, [process] { return hasEnded(*process); });
  } catch (const PollTimeoutError&) {
    ended = false;
  }
  co_return ended;
}

}  // namespace

// The process info of ProcessDidNotDisappear and the underlying error of SigkillAfterFailedKill
// are left out of the text; whoever needs them must read the case itself. KillFailed turns its
// errno into words, so 42 with ESRCH gives "Failed to kill 42: 'No such process'".
std::string ProcessTerminatorErrorCases::describe(const Case& value) {
  using E = ProcessTerminatorError;
  return std::visit(Overloaded{
                        [](const E::ProcessDoesNotExist& c) {
                          return "Could not find that process " + std::to_string(c.processIdentifier) + " exists";
                        },
                        [](const E::KillFailed& c) {
                          return "Failed to kill " + std::to_string(c.processIdentifier) + ": '" +
                                 std::generic_category().message(c.errorNumber) + "'";
                        },
                        [](const E::ProcessDidNotDisappear& c) {
                          return "Timed out waiting for " + std::to_string(c.processIdentifier) +
                                 " to disappear from the process table";
                        },
                        [](const E::SigkillAfterFailedKill& c) {
                          return "Attempted to SIGKILL " + std::to_string(c.processIdentifier) +
                                 " after failed kill with signo " + std::to_string(c.signo);
                        },
                        [](const E::InvalidProcessIdentifier& c) {
                          return "Refusing to signal process identifier " + std::to_string(c.processIdentifier) +
                                 ": it does not name a single process";
                        },
                        [](const E::InvalidSignal& c) {
                          return "Refusing to send signal " + std::to_string(c.signo) +
                                 ": signal numbers run from 1 to 31";
                        },
                    },
                    value);
}

ProcessTerminator::ProcessTerminator(Configuration configuration, std::shared_ptr<ProcessFetcher> processFetcher,
                                     Strand workQueue, Logger logger)
    : configuration_(configuration),
      processFetcher_(std::move(processFetcher)),
      workQueue_(std::move(workQueue)),
      logger_(std::move(logger)) {}

// The callbacks hold their own copies of what they use, so a Target can outlive the call that
// built it and serve the SIGKILL round as well.
struct ProcessTerminator::Target {
  std::int32_t processIdentifier;
  std::function<bool()> hasEnded;
  // 0, or the errno of the failed signal.
  std::function<int(int signo)> signal;
  // True when the process ended within the time-out (seconds).
  std::function<Task<bool>(double timeout)> waitForEnd;
};

// Not a coroutine itself: it copies the members into the callbacks and passes *this by value, so
// the returned task does not depend on this object staying alive.
Task<void> ProcessTerminator::terminate(std::int32_t processIdentifier) const {
  auto fetcher = processFetcher_;
  auto workQueue = workQueue_;
  return terminate(*this,
                   std::make_shared<const Target>(Target{
                       processIdentifier,
                       [fetcher, processIdentifier] { return !fetcher->processInfo(processIdentifier); },
                       [processIdentifier](int signo) { return ::kill(processIdentifier, signo) == 0 ? 0 : errno; },
                       [fetcher, workQueue, processIdentifier](double timeout) {
                         return waitForDisappearance(fetcher, workQueue, processIdentifier, timeout);
                       },
                   }));
}

// The handle must not be null, since its identifier is read here, before the static overload runs
// its checks.
Task<void> ProcessTerminator::terminate(std::shared_ptr<vnp::darwin::ProcessHandle> process) const {
  auto workQueue = workQueue_;
  return terminate(*this, std::make_shared<const Target>(Target{
                              process->processIdentifier(),
                              [process] { return hasEnded(*process); },
                              [process](int signo) { return process->sendSignal(signo); },
                              [process, workQueue](double timeout) { return waitForEnd(process, workQueue, timeout); },
                          }));
}

Task<void> ProcessTerminator::terminate(ProcessTerminator self, std::shared_ptr<const Target> target) {
  using E = ProcessTerminatorError;
  const auto signo = self.configuration_.signo;
  const auto options = self.configuration_.options;
  const std::int32_t pid = target->processIdentifier;
  const std::string pidText = std::to_string(pid);
  if (pid <= 0) {
    throw E(E::InvalidProcessIdentifier{pid});
  }
  // Signal 0 would make kill only test for the process and report success without sending
  // anything, so the range starts at 1.
  if (signo < 1 || signo > 31) {
    throw E(E::InvalidSignal{signo});
  }
  // Without this option a missing process is noticed only when the signal fails, and is then
  // reported as KillFailed instead.
  if (options.contains(Options::checkProcessExistsBeforeSignal) && target->hasEnded()) {
    throw E(E::ProcessDoesNotExist{pid});
  }
  self.logger_->debug()->log("Killing " + pidText);
  if (const int failure = target->signal(signo); failure != 0) {
    throw E(E::KillFailed{pid, failure});
  }
  // Without this option success means only that the signal was accepted; the process may still be
  // running. The back-off below is then never reached either, whatever its own option says.
  if (!options.contains(Options::checkDeathAfterSignal)) {
    self.logger_->debug()->log("Killed " + pidText);
    co_return;
  }
  self.logger_->debug()->log("Waiting on " + pidText + " to disappear from the process table");
  if (co_await target->waitForEnd(self.configuration_.disappearanceTimeout)) {
    self.logger_->debug()->log("Process " + pidText + " terminated");
    co_return;
  }
  // Excluding SIGKILL ends the recursion, as the second round cannot back off again. With signal
  // 15, options 28 (4 + 8 + 16) and a time-out of 20, the process gets 20 seconds after signal 15
  // and up to 20 more after SIGKILL.
  if (signo != kSigkill && options.contains(Options::backoffToSIGKILL)) {
    self.logger_->debug()->log("Backing off kill of " + pidText + " to SIGKILL");
    ProcessTerminator killer(Configuration{kSigkill, options, self.configuration_.disappearanceTimeout},
                             self.processFetcher_, self.workQueue_, self.logger_);
    // The failure is kept and wrapped after the handler, so the caller sees one error that names
    // the first signal, 15 in the example and not 9, with the second round's error as its cause.
    std::exception_ptr failure;
    try {
      co_await terminate(killer, target);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      throw E(E::SigkillAfterFailedKill{pid, signo, failure});
    }
    co_return;
  }
  // Reached when the time ran out after SIGKILL or with no back-off chosen. The fetcher is asked
  // even for a process named by a handle; its answer is only diagnostic, and an absent one does
  // not change which error is thrown.
  const auto info = self.processFetcher_->processInfo(pid);
  throw E(E::ProcessDidNotDisappear{pid, info ? info->description() : "No Process Info"});
}

}  // namespace vn
