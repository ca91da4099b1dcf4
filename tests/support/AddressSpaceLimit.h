// A child's cap on what it may map beyond what it holds now: a read that would allocate without
// bound fails there instead of taking the machine.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace vn::testing {

// Limits this process's address space to its present size and `room` bytes more. For a child
// only (a death test's): the limit stays for the rest of the process.
inline void limitAddressSpaceTo(std::size_t room) {
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  std::ifstream status("/proc/self/statm");
  std::size_t pages = 0;
  status >> pages;
  limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + room;
  ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace vn::testing
