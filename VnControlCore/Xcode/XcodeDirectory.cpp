#include "VnControlCore/Xcode/XcodeDirectory.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <semaphore>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnControlCore/Xcode/XcodeDirectoryError.h"
#include "vnp/darwin/ProcessHandle.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/Task.h"

namespace vn {

namespace {

constexpr auto kToolTimeout = std::chrono::seconds(10);
// How long a child that was asked to stop may take before it is killed, and how long a killed
// one may take to be reaped.
constexpr auto kStopGrace = std::chrono::seconds(5);
// While the child runs, its end is checked this often between reads.
constexpr int kPollSliceMilliseconds = 100;

std::string lossyText(const std::string& bytes) {
  return decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct ToolOutput {
  std::string standardOutput;
  std::string standardError;
};

// Reads both pipes while the child runs, so that a child with much to say never blocks on a full
// pipe. Stops at the end of both, at the deadline, or once the child has ended and what it left in
// the pipes is read (a grandchild may hold them open for longer). Returns whether the child ended.
bool readWhileRunning(vnp::fnd::Pipe& output, vnp::fnd::Pipe& error, std::binary_semaphore& ended, const Clock& clock,
                      Clock::Instant deadline, ToolOutput& result) {
  pollfd descriptors[2] = {{output.readDescriptor(), POLLIN, 0}, {error.readDescriptor(), POLLIN, 0}};
  std::string* targets[2] = {&result.standardOutput, &result.standardError};
  bool childEnded = false;
  while (descriptors[0].fd >= 0 || descriptors[1].fd >= 0) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now()).count();
    if (remaining <= 0) break;
    const int timeout = childEnded ? 0 : static_cast<int>(std::min<long long>(remaining, kPollSliceMilliseconds));
    const int ready = ::poll(descriptors, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (childEnded) break;
      childEnded = ended.try_acquire();
      continue;
    }
    for (int index = 0; index < 2; ++index) {
      if (descriptors[index].fd < 0 || descriptors[index].revents == 0) continue;
      char buffer[65536];
      const auto count = ::read(descriptors[index].fd, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        descriptors[index].fd = -1;  // poll skips negative descriptors
        continue;
      }
      targets[index]->append(buffer, static_cast<std::size_t>(count));
    }
  }
  return childEnded;
}

// Stops a child that overran: asked first, killed when it does not listen, and reaped either way
// (the task's termination handler runs only after the child is reaped).
void stopAndReap(vnp::fnd::Task& task, const std::shared_ptr<vnp::darwin::ProcessHandle>& handle,
                 std::binary_semaphore& ended) {
  task.terminate();
  if (ended.try_acquire_for(kStopGrace)) return;
  if (handle) handle->sendSignal(SIGKILL);
  (void)ended.try_acquire_for(kStopGrace);
}

[[noreturn]] void throwPlatformError(const vnp::fnd::ErrorRef& error) {
  if (error) throw *error;
  throw vnp::fnd::Error(vnp::fnd::kPOSIXErrorDomain, 0);
}

}  // namespace

std::string XcodeDirectory::xcodeSelectDeveloperDirectory() {
  vnp::fnd::ErrorRef error;
  auto output = vnp::fnd::Pipe::create(&error);
  auto errorPipe = output ? vnp::fnd::Pipe::create(&error) : nullptr;
  if (!output || !errorPipe) throwPlatformError(error);

  auto task = vnp::fnd::Task::create();
  task->setExecutablePath("/usr/bin/xcode-select");
  task->setArguments({"--print-path"});
  task->setStandardOutput(output);
  task->setStandardError(errorPipe);
  // The handler may run after this function has returned, so it shares the semaphore.
  auto ended = std::make_shared<std::binary_semaphore>(0);
  task->setTerminationHandler([ended](const vnp::fnd::Task&) { ended->release(); });
  if (!task->launch(&error)) throwPlatformError(error);
  // A handle that stays bound to this child, for a kill that can reach no other process.
  auto handle = vnp::darwin::ProcessHandle::open(task->processIdentifier());

  const std::shared_ptr<const Clock> clock = continuousClock();
  const Clock::Instant deadline = clock->now() + kToolTimeout;
  ToolOutput result;
  bool childEnded = readWhileRunning(*output, *errorPipe, *ended, *clock, deadline, result);
  if (!childEnded) childEnded = ended->try_acquire_for(deadline - clock->now());
  if (!childEnded) {
    stopAndReap(*task, handle, *ended);
    throw XcodeDirectoryError(XcodeDirectoryError::XcodeSelectTimedOut{});
  }

  const std::string standardError = lossyText(result.standardError);
  if (task->terminationStatus() != 0) {
    throw XcodeDirectoryError(XcodeDirectoryError::XcodeSelectFailed{task->terminationStatus(), standardError});
  }
  const std::string path = trimmingWhitespaceAndNewlines(lossyText(result.standardOutput));
  if (path.empty()) throw XcodeDirectoryError(XcodeDirectoryError::EmptyXcodeSelectOutput{standardError});
  // The tool's own spelling first: the platform names the command-line tools so, and a path
  // resolved below the platform root no longer reads as theirs.
  validateXcodeDirectory(path);
  const std::string resolved = canonicalPlatformPath(path);
  validateXcodeDirectory(resolved);
  return resolved;
}

void XcodeDirectory::validateXcodeDirectory(const std::optional<std::string>& path) {
  if (!path) throw XcodeDirectoryError(XcodeDirectoryError::PathNil{});
  if (*path == "/Library/Developer/CommandLineTools")
    throw XcodeDirectoryError(XcodeDirectoryError::CommandLineToolsOnly{});
  if (*path == "/") throw XcodeDirectoryError(XcodeDirectoryError::RootPath{});
  if (!vnp::fnd::fileExists(*path)) throw XcodeDirectoryError(XcodeDirectoryError::PathDoesNotExist{*path});
}

}  // namespace vn
