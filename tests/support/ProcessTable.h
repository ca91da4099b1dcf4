// The host's process table as /proc shows it, for tests that look for what their processes left.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn::testing {

struct ProcessStatus {
  pid_t pid = 0;
  pid_t parent = 0;
  // As the kernel gives it: 'R', 'S', 'Z' and so on.
  char state = '?';
  // In clock ticks since boot; with the pid it names one process, a reused pid being another.
  std::uint64_t startTime = 0;
  // The core it runs on, or last ran on.
  int processor = -1;
  std::string name;

  bool running() const { return state != 'Z' && state != 'X'; }
};

// Absent when no such process exists (any more). A thread's id gives the thread's own status.
std::optional<ProcessStatus> processStatus(pid_t pid);
// Every process; those that end while they are read are left out.
std::vector<ProcessStatus> processTable();
// The process's arguments joined by spaces; empty when unreadable.
std::string processCommandLine(pid_t pid);
// The value of `name` in the process's environment; absent when unset or unreadable (another
// user's process).
std::optional<std::string> processEnvironmentValue(pid_t pid, const std::string& name);

}  // namespace vn::testing
