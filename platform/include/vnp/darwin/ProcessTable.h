// The kernel's process table: the calls the process queries make, in the shapes the platform
// gives them (a list of identifiers, a short name, the argument area, a process record).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vnp::darwin {

// Process states of a process record.
inline constexpr char SIDL = 1;
inline constexpr char SRUN = 2;  // also a sleeping or waiting process
inline constexpr char SSLEEP = 3;
inline constexpr char SSTOP = 4;
inline constexpr char SZOMB = 5;

// Flags of a process record.
inline constexpr int P_TRACED = 0x800;

// The longest name procName gives, without its terminating zero.
inline constexpr std::size_t kMaximumProcessNameLength = 32;

// The fields of the kernel's process record that the library reads. A process that does not
// exist leaves the record zeroed.
struct KinfoProc {
  pid_t pid = 0;
  char stat = 0;
  int flags = 0;
  // The parent before a debugger attached and became the parent; 0 when never reparented.
  pid_t oppid = 0;
  pid_t ppid = 0;
};

// Fills `buffer` (of `bufferSize` bytes) with the identifiers of every process; returns how many
// it wrote, or -1 with errno set.
int procListAllPids(pid_t* buffer, int bufferSize);

// Writes the process's short name, zero-terminated, into `buffer`; returns its length, or 0 when
// the process is unknown or the buffer is empty.
int procName(pid_t pid, char* buffer, std::uint32_t bufferSize);

// The kernel's maximum size of a process's argument area. Returns 0, or -1 with errno set.
int sysctlArgMax(std::int64_t* value);

// The process's argument area: the argument count (32-bit, host order), the executable path,
// zero padding, the arguments, the environment, an empty string and the platform's own strings,
// each zero-terminated. Writes at most `*size` bytes and sets `*size` to the count written.
// Returns 0, or -1 with errno set (a missing process, or one the caller may not read).
int sysctlProcArgs2(pid_t pid, void* buffer, std::size_t* size);

// Reads the process record of `pid`. Returns 0 (a missing process gives a zeroed record), or -1
// with errno set.
int sysctlKinfoProc(pid_t pid, KinfoProc* record);

// The environment entries that tell a platform tool this process starts which process started it,
// fixed at the start: once that process has gone, the tool's parent is whoever adopted it. None
// where the kernel tells the tool itself.
std::vector<std::pair<std::string, std::string>> toolCallerEnvironment();

}  // namespace vnp::darwin
