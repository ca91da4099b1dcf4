// The faults a test asks of the guest, read from data/.vnsim/guest-faults.json when it exists.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vnsim::guest {

struct GuestFaults {
  // Print nothing on stdout; this on stderr; exit with this code.
  struct EmptyStdout {
    std::string stderrText;
    int exitCode = 0;
  };
  std::optional<EmptyStdout> emptyStdout;
  // Written to stderr in every mode.
  std::optional<std::string> stderrText;
  // The exit code the reply reports, whatever the process exits with.
  std::optional<std::int32_t> reportedExitCode;
  // The process exits with this, whatever the reply reports.
  std::optional<int> replyExitCodeMismatch;
  // "wrongId", "wrongVersion" or "notJSON".
  std::optional<std::string> replyMangle;
  // Milliseconds to sleep before answering; the guest's pid goes to data/.vnsim/guest-hanging.pid.
  std::optional<std::int64_t> hangMs;
  // Serve mode: milliseconds to wait before binding the socket; the pid goes to the same file as
  // hangMs's.
  std::optional<std::int64_t> bindDelayMs;
  // Serve mode: a ping is answered this many milliseconds late, and reports this exit code.
  std::optional<std::int64_t> pingDelayMs;
  std::optional<std::int32_t> pingExitCode;
  // Serve mode: the guest ends before it binds, with an exit code or killed by a signal.
  struct ExitBeforeBind {
    int exitCode = 0;
    std::optional<int> signal;
  };
  std::optional<ExitBeforeBind> exitBeforeBind;
  // Serve mode: after this many replies the guest closes its connection and ends; with midFrame,
  // it first sends half of the next frame's length.
  struct CloseAfterReplies {
    std::int64_t replies = 0;
    bool midFrame = false;
  };
  std::optional<CloseAfterReplies> closeAfterReplies;
  // Settings whose writes are dropped.
  std::set<std::string> writeIgnored;
  // What `orientation get` prints instead of the device's orientation.
  std::optional<std::string> orientationAnswer;

  // No faults when the file is absent; false and a reason when it cannot be read.
  static bool load(const std::string& path, GuestFaults& faults, std::string& reason);
};

}  // namespace vnsim::guest
