#include "VnControlCore/Xcode/XcodeDirectory.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnControlCore/Xcode/XcodeDirectoryError.h"
#include "vnp/darwin/ProcessHandle.h"
#include "vnp/fnd/Path.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

namespace {

// How long a child that overran may take to leave after it is asked, before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(1);
// The most of the tool's errors kept for the failure's text; the rest is read and dropped.
constexpr std::size_t kKeptErrors = 256 * 1024;

std::string lossyText(const std::string& bytes) {
  return decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct ToolOutput {
  std::string standardOutput;
  std::string standardError;
};

int millisecondsUntil(const Clock& clock, Clock::Instant deadline) {
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now()).count();
  return static_cast<int>(std::max<long long>(0, remaining));
}

enum class Reading { ended, timedOut, overran };

// Reads both pipes while the child runs, so that a child with much to say never blocks on a full
// pipe, until the child has ended and what it left in the pipes is read (a grandchild may hold
// them open for longer), or the deadline, whatever is still ready then. Output longer than a path
// ends the reading at once; errors past what is kept are read and dropped.
Reading readUntilEnded(int output, int error, int exit, const Clock& clock, Clock::Instant deadline,
                       ToolOutput& result) {
  pollfd descriptors[3] = {{output, POLLIN, 0}, {error, POLLIN, 0}, {exit, POLLIN, 0}};
  bool ended = false;
  while (descriptors[0].fd >= 0 || descriptors[1].fd >= 0 || !ended) {
    const int remaining = millisecondsUntil(clock, deadline);
    if (remaining == 0) break;
    // Once the child has ended, only what is already in the pipes is read.
    const int ready = ::poll(descriptors, 3, ended ? 0 : remaining);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (ready == 0 && ended)) break;
    if (descriptors[2].revents != 0) {
      ended = true;
      descriptors[2].fd = -1;  // poll skips negative descriptors
    }
    for (int index = 0; index < 2; ++index) {
      if (descriptors[index].fd < 0 || descriptors[index].revents == 0) continue;
      char buffer[65536];
      const auto count = ::read(descriptors[index].fd, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count <= 0) {
        descriptors[index].fd = -1;
        continue;
      }
      const auto size = static_cast<std::size_t>(count);
      if (index == 0) {
        if (result.standardOutput.size() + size > XcodeDirectory::kLongestOutput) return Reading::overran;
        result.standardOutput.append(buffer, size);
      } else {
        result.standardError.append(buffer, std::min(size, kKeptErrors - result.standardError.size()));
      }
    }
  }
  return ended ? Reading::ended : Reading::timedOut;
}

bool endsWithin(int exit, std::chrono::milliseconds grace) {
  pollfd descriptor{exit, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&descriptor, 1, static_cast<int>(grace.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

int waitForTool(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::string XcodeDirectory::xcodeSelectDeveloperDirectory(std::chrono::seconds toolTimeout) {
  auto output = vnp::posix::makePipe();
  auto errorPipe = output ? vnp::posix::makePipe() : std::nullopt;
  if (!output || !errorPipe) throw SubprocessError(SubprocessError::LaunchFailed{"/usr/bin/xcode-select", errno});

  // Leading a group of its own, so that what it starts ends with it and holds no pipe of ours.
  const pid_t pid = HostSubprocess::spawn(
      "/usr/bin/xcode-select", {"--print-path"}, HostSubprocessLauncher::processEnvironment(), STDIN_FILENO,
      output->writeEnd.get(), errorPipe->writeEnd.get(), HostSubprocess::ProcessGroup::own);
  // The child holds its ends now; ours would keep end of file from ever coming.
  output->writeEnd.reset();
  errorPipe->writeEnd.reset();
  // Our child cannot be reaped by anyone else, so the handle is bound to it; a kill through it
  // can reach no other process.
  const auto handle = vnp::darwin::ProcessHandle::open(pid);
  if (!handle) {
    const int errorNumber = errno;
    ::kill(pid, SIGKILL);
    waitForTool(pid);
    throw SubprocessError(SubprocessError::WaitFailed{pid, errorNumber});
  }

  const std::shared_ptr<const Clock> clock = continuousClock();
  ToolOutput result;
  const Reading reading = readUntilEnded(output->readEnd.get(), errorPipe->readEnd.get(), handle->exitDescriptor(),
                                         *clock, clock->now() + toolTimeout, result);
  // The group goes with the tool, before the tool is reaped: its identifier stays the group's until
  // then. A tool still running is asked first and killed when it does not listen.
  if (reading != Reading::ended) {
    ::killpg(pid, SIGTERM);
    endsWithin(handle->exitDescriptor(), kStopGrace);
  }
  ::killpg(pid, SIGKILL);
  const int status = waitForTool(pid);
  if (reading == Reading::timedOut) throw XcodeDirectoryError(XcodeDirectoryError::XcodeSelectTimedOut{toolTimeout});
  if (reading == Reading::overran) {
    throw XcodeDirectoryError(XcodeDirectoryError::XcodeSelectOutputTooLong{XcodeDirectory::kLongestOutput});
  }

  const std::string standardError = lossyText(result.standardError);
  // The platform's termination status: the signal's number for a child a signal ended.
  const int exitStatus = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  if (exitStatus != 0) {
    throw XcodeDirectoryError(XcodeDirectoryError::XcodeSelectFailed{exitStatus, standardError});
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
