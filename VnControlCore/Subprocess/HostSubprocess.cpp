/*
 * Starts a child with posix_spawn and later collects its wait status. The launch first records
 * descriptor, signal and process group settings in a plan, then builds the argument and
 * environment arrays, and keeps all of them alive until the spawn call has returned. The wait is
 * asynchronous where it can be: it suspends on the process handle's exit descriptor, then reaps
 * with waitpid, and falls back to a blocking waitpid on a separate queue if the child is not
 * reapable yet. Spawn setup passes errors back as codes, which become exceptions at the outer
 * call.
 */
#include "VnControlCore/Subprocess/HostSubprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "vnp/darwin/ProcessHandle.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/Descriptor.h"

namespace vn {
namespace {

// Owns what one spawn sets up, so every exit path releases it.
class SpawnPlan {
 public:
  // Destroying an object that was never initialised is undefined, so each flag is set only after
  // its init call succeeded. If the second init fails, just the file actions are destroyed.
  ~SpawnPlan() {
    if (actionsReady_) {
      posix_spawn_file_actions_destroy(&actions_);
    }
    if (attributesReady_) {
      posix_spawnattr_destroy(&attributes_);
    }
  }

  int initialise() {
    if (int code = posix_spawn_file_actions_init(&actions_)) {
      return code;
    }
    actionsReady_ = true;
    if (int code = posix_spawnattr_init(&attributes_)) {
      return code;
    }
    attributesReady_ = true;
    return 0;
  }

  // A descriptor that is itself 0, 1 or 2 could be overwritten by an earlier duplication onto
  // that slot, so it is first copied above the standard range.
  int source(int descriptor, int* result) {
    if (descriptor > STDERR_FILENO) {
      *result = descriptor;
      return 0;
    }
    vnp::posix::Descriptor copy = vnp::posix::duplicate(descriptor, STDERR_FILENO + 1);
    if (!copy) {
      return errno;
    }
    *result = copy.get();
    // The plan keeps the copy open, because the recorded actions hold only its number and are
    // carried out later, inside posix_spawn.
    moved_.push_back(std::move(copy));
    return 0;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;

 private:
  bool actionsReady_ = false;
  bool attributesReady_ = false;
  std::vector<vnp::posix::Descriptor> moved_;
};

// The pointers refer into the given strings, which must outlive the result and stay unchanged
// while it is used. Two strings give three entries, the last being the null that ends the list.
std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& string : strings) {
    pointers.push_back(string.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

int prepare(SpawnPlan& plan, const std::array<std::optional<int>, 3>& standard, HostSubprocess::ProcessGroup group) {
  if (int code = plan.initialise()) {
    return code;
  }
  // All sources are settled before any duplication is recorded. Take input 5 and output 0:
  // duplicating 5 onto 0 and then 0 onto 1 would give the child its input file as output. With 0
  // first copied to, say, 7, the second step is 7 onto 1 and both streams are right.
  std::array<int, 3> sources{-1, -1, -1};
  for (int slot = 0; slot < 3; ++slot) {
    if (standard[slot]) {
      if (int code = plan.source(*standard[slot], &sources[slot])) {
        return code;
      }
    }
  }
  for (int slot = 0; slot < 3; ++slot) {
    int code = standard[slot] ? posix_spawn_file_actions_adddup2(&plan.actions_, sources[slot], slot)
                              : posix_spawn_file_actions_addclose(&plan.actions_, slot);
    if (code) {
      return code;
    }
  }
  // Nothing but the three standard descriptors reaches the child.
  if (int code = posix_spawn_file_actions_addclosefrom_np(&plan.actions_, STDERR_FILENO + 1)) {
    return code;
  }
  sigset_t none;
  sigemptyset(&none);
  if (int code = posix_spawnattr_setsigmask(&plan.attributes_, &none)) {
    return code;
  }
  // Handlers do not survive an exec but ignored signals stay ignored, so without this a child
  // would inherit whatever this process ignores.
  sigset_t all;
  sigfillset(&all);
  if (int code = posix_spawnattr_setsigdefault(&plan.attributes_, &all)) {
    return code;
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group == HostSubprocess::ProcessGroup::own) {
    // Group 0 means a new group whose identifier is the child's own pid.
    if (int code = posix_spawnattr_setpgroup(&plan.attributes_, 0)) {
      return code;
    }
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // The mask, signal set and group stored above take effect only through their flags.
  return posix_spawnattr_setflags(&plan.attributes_, flags);
}

}  // namespace

pid_t HostSubprocess::spawn(const std::string& executable, const std::vector<std::string>& arguments,
                            const Subprocess::EnvironmentMap& environment, std::optional<int> standardInput,
                            std::optional<int> standardOutput, std::optional<int> standardError, ProcessGroup group) {
  SpawnPlan plan;
  if (int code = prepare(plan, {standardInput, standardOutput, standardError}, group)) {
    throw SubprocessError(SubprocessError::LaunchFailed{executable, code});
  }

  std::vector<std::string> argumentStrings{executable};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentStrings;
  environmentStrings.reserve(environment.size());
  for (const auto& [key, value] : environment) {
    environmentStrings.push_back(key + "=" + value);
  }
  // The pointers are taken only once both vectors are complete, since growing a vector can move
  // its strings and leave earlier pointers dangling.
  auto argv = nullTerminated(argumentStrings);
  auto envp = nullTerminated(environmentStrings);

  // Platform tools live below the platform root here; the child still sees the path it was given.
  const std::string path = vnp::paths::host(executable);
  pid_t pid = 0;
  // posix_spawn returns its error code instead of setting errno. The exception names the
  // executable as the caller gave it, not the mapped path.
  if (int code = posix_spawn(&pid, path.c_str(), &plan.actions_, &plan.attributes_, argv.data(), envp.data())) {
    throw SubprocessError(SubprocessError::LaunchFailed{executable, code});
  }
  return pid;
}

namespace {

// The error travels with the result because errno belongs to one thread, and the wait may run on a
// different thread from the code that reads it.
struct WaitResult {
  pid_t result = 0;
  int status = 0;
  int errorNumber = 0;
};

// Retries when a signal interrupts the call. With WNOHANG a result of 0 means the child exists but
// has not ended; a negative result comes with errorNumber set.
WaitResult waitFor(pid_t pid, int options) {
  WaitResult wait;
  do {
    wait.result = waitpid(pid, &wait.status, options);
  } while (wait.result < 0 && errno == EINTR);
  wait.errorNumber = wait.result < 0 ? errno : 0;
  return wait;
}

// Returns once the process behind the handle has ended; never throws and ignores cancellation.
Task<void> waitUntilEnded(const vnp::darwin::ProcessHandle& handle) {
  // The stream descriptor closes what it owns, so it gets a duplicate and the handle keeps its
  // own. If duplication fails, returning early is harmless: reap() finds the child still running
  // and blocks for it instead.
  vnp::posix::Descriptor copy = vnp::posix::duplicate(handle.exitDescriptor(), STDERR_FILENO + 1);
  if (!copy) {
    co_return;
  }
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, copy.release());
  // An error here only ends the wait sooner; reap() asks waitpid for the real state in any case.
  // The empty cancellation slot cuts this wait off from the caller's cancellation.
  std::error_code ignored;
  co_await descriptor.async_wait(
      asio::posix::stream_descriptor::wait_read,
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ignored)));
}

Task<std::int32_t> reap(pid_t pid, std::shared_ptr<vnp::darwin::ProcessHandle> handle, Logger logger) {
  // Without a handle the wait below blocks a thread of its own instead.
  if (handle) {
    co_await waitUntilEnded(*handle);
  }
  WaitResult wait = waitFor(pid, WNOHANG);
  if (wait.result == 0) {
    // Not reapable yet: block, but on a thread of its own.
    vnp::dispatch::DedicatedQueue queue("com.quorvel.vncontrolcore.subprocess.wait");
    // The queue is a local of this coroutine, so it lives until the blocking wait has delivered
    // its result.
    wait = co_await perform(Strand(queue), [pid] { return waitFor(pid, 0); });
  }
  if (wait.result != pid) {
    const int errorNumber = wait.result < 0 ? wait.errorNumber : ECHILD;
    if (logger) {
      logger->log("Failed to get the exit status with waitpid: " + std::generic_category().message(errorNumber));
    }
    throw SubprocessError(SubprocessError::WaitFailed{pid, errorNumber});
  }
  // The raw status is not the exit code: a child that exits with 1 usually gives 256 here, to be
  // read with WIFEXITED and WEXITSTATUS.
  co_return wait.status;
}

}  // namespace

// Cancellation is shut out of the whole sequence, because giving up halfway would leave the ended
// child unreaped.
Task<std::int32_t> HostSubprocess::exitStatLoc(pid_t pid, std::shared_ptr<vnp::darwin::ProcessHandle> handle,
                                               Logger logger) {
  return ignoringCancellation(reap(pid, std::move(handle), std::move(logger)));
}

}  // namespace vn
