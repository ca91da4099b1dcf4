#include "VnControlCore/Processes/ProcessTerminator.h"

#include <poll.h>
#include <signal.h>

#include <system_error>

#include "VnControlCore/Async/PollUntilTrue.h"
#include "VnControlCore/Utility/Overloaded.h"
#include "vnp/darwin/ProcessHandle.h"

namespace vn {
namespace {

constexpr std::int32_t kSigkill = 9;
constexpr double kPollInterval = 0.1;

std::string describe(const ProcessTerminatorError::Case& value) {
  using E = ProcessTerminatorError;
  return std::visit(Overloaded{
                        [](const E::ProcessDoesNotExist& c) {
                          return "Could not find that process " + std::to_string(c.processIdentifier) + " exists";
                        },
                        [](const E::KillFailed& c) {
                          return "Failed to kill " + std::to_string(c.processIdentifier) + ": '" + c.message + "'";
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

// True when the process left the table within the time-out.
Task<bool> waitForDisappearance(std::shared_ptr<ProcessFetcher> fetcher, Strand workQueue,
                                std::int32_t processIdentifier) {
  PollDeadline deadline{ProcessTerminator::kDisappearanceTimeout,
                        "process " + std::to_string(processIdentifier) + " to be removed from the process table"};
  bool gone = true;
  try {
    co_await pollUntilTrue(workQueue, kPollInterval, deadline,
                           [fetcher, processIdentifier] { return !fetcher->processInfo(processIdentifier); });
  } catch (const PollTimeoutError&) {
    gone = false;
  }
  co_return gone;
}

bool hasEnded(const vnp::darwin::ProcessHandle& process) {
  struct pollfd entry = {process.exitDescriptor(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// True when the process ended within the time-out.
Task<bool> waitForEnd(std::shared_ptr<vnp::darwin::ProcessHandle> process, Strand workQueue) {
  PollDeadline deadline{ProcessTerminator::kDisappearanceTimeout,
                        "process " + std::to_string(process->processIdentifier()) + " to end"};
  bool ended = true;
  try {
    co_await pollUntilTrue(workQueue, kPollInterval, deadline, [process] { return hasEnded(*process); });
  } catch (const PollTimeoutError&) {
    ended = false;
  }
  co_return ended;
}

}  // namespace

ProcessTerminatorError::ProcessTerminatorError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

ProcessTerminator::ProcessTerminator(Configuration configuration, std::shared_ptr<ProcessFetcher> processFetcher,
                                     Strand workQueue, Logger logger)
    : configuration_(configuration),
      processFetcher_(std::move(processFetcher)),
      workQueue_(std::move(workQueue)),
      logger_(std::move(logger)) {}

Task<void> ProcessTerminator::terminate(std::int32_t processIdentifier) const {
  return terminate(*this, processIdentifier);
}

Task<void> ProcessTerminator::terminate(ProcessTerminator self, std::int32_t pid) {
  using E = ProcessTerminatorError;
  const auto signo = self.configuration_.signo;
  const auto options = self.configuration_.options;
  const std::string pidText = std::to_string(pid);
  if (pid <= 0) {
    throw E(E::InvalidProcessIdentifier{pid});
  }
  if (signo < 1 || signo > 31) {
    throw E(E::InvalidSignal{signo});
  }
  if (options.contains(Options::checkProcessExistsBeforeSignal) && !self.processFetcher_->processInfo(pid)) {
    throw E(E::ProcessDoesNotExist{pid});
  }
  self.logger_->debug()->log("Killing " + pidText);
  if (::kill(pid, signo) != 0) {
    throw E(E::KillFailed{pid, std::generic_category().message(errno)});
  }
  if (!options.contains(Options::checkDeathAfterSignal)) {
    self.logger_->debug()->log("Killed " + pidText);
    co_return;
  }
  self.logger_->debug()->log("Waiting on " + pidText + " to disappear from the process table");
  const bool gone = co_await waitForDisappearance(self.processFetcher_, self.workQueue_, pid);
  if (gone) {
    self.logger_->debug()->log("Process " + pidText + " terminated");
    co_return;
  }
  if (signo != kSigkill && options.contains(Options::backoffToSIGKILL)) {
    self.logger_->debug()->log("Backing off kill of " + pidText + " to SIGKILL");
    ProcessTerminator killer(Configuration{kSigkill, options}, self.processFetcher_, self.workQueue_, self.logger_);
    std::exception_ptr failure;
    try {
      co_await killer.terminate(pid);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      throw E(E::SigkillAfterFailedKill{pid, signo, failure});
    }
    co_return;
  }
  const auto info = self.processFetcher_->processInfo(pid);
  throw E(E::ProcessDidNotDisappear{pid, info ? info->description() : "No Process Info"});
}

Task<void> ProcessTerminator::terminate(std::shared_ptr<vnp::darwin::ProcessHandle> process) const {
  return terminateHandle(*this, std::move(process));
}

Task<void> ProcessTerminator::terminateHandle(ProcessTerminator self,
                                              std::shared_ptr<vnp::darwin::ProcessHandle> process) {
  using E = ProcessTerminatorError;
  const auto signo = self.configuration_.signo;
  const auto options = self.configuration_.options;
  const std::int32_t pid = process->processIdentifier();
  const std::string pidText = std::to_string(pid);
  if (signo < 1 || signo > 31) {
    throw E(E::InvalidSignal{signo});
  }
  if (options.contains(Options::checkProcessExistsBeforeSignal) && hasEnded(*process)) {
    throw E(E::ProcessDoesNotExist{pid});
  }
  self.logger_->debug()->log("Killing " + pidText);
  if (const int failure = process->sendSignal(signo); failure != 0) {
    throw E(E::KillFailed{pid, std::generic_category().message(failure)});
  }
  if (!options.contains(Options::checkDeathAfterSignal)) {
    self.logger_->debug()->log("Killed " + pidText);
    co_return;
  }
  self.logger_->debug()->log("Waiting on " + pidText + " to disappear from the process table");
  const bool ended = co_await waitForEnd(process, self.workQueue_);
  if (ended) {
    self.logger_->debug()->log("Process " + pidText + " terminated");
    co_return;
  }
  if (signo != kSigkill && options.contains(Options::backoffToSIGKILL)) {
    self.logger_->debug()->log("Backing off kill of " + pidText + " to SIGKILL");
    ProcessTerminator killer(Configuration{kSigkill, options}, self.processFetcher_, self.workQueue_, self.logger_);
    std::exception_ptr failure;
    try {
      co_await killer.terminate(process);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      throw E(E::SigkillAfterFailedKill{pid, signo, failure});
    }
    co_return;
  }
  const auto info = self.processFetcher_->processInfo(pid);
  throw E(E::ProcessDidNotDisappear{pid, info ? info->description() : "No Process Info"});
}

}  // namespace vn
