// Timestamps of the hops a command takes through threads and processes, for a developer looking
// for where its time goes. Off unless VNSIM_HOP_TRACE names a directory; then every process that
// records writes <directory>/<pid>.hops, an array of HopRecord in a shared mapping, so a process
// that ends at once keeps what it recorded and nothing waits on a write. The file is made afresh,
// readable by its owner only; where it already exists or the file system has no room for more
// records, tracing stops with one line on standard error and the process goes on. A child made
// by fork records into a file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vnp::posix {

struct HopRecord {
  std::int64_t nanoseconds;  // CLOCK_MONOTONIC, one clock for every process; 0 marks the end
  std::int32_t thread;
  char name[52];  // what and where, cut to fit, NUL-padded
};
static_assert(sizeof(HopRecord) == 64);

// True when this process records hops.
bool hopTracing();

// Records a hop named `what`, followed by a space and `where` when it is given.
void traceHop(std::string_view what, std::string_view where = {});

// The records of one process's file that were written, in the order they were begun.
std::vector<HopRecord> readHops(const std::string& path);

}  // namespace vnp::posix
