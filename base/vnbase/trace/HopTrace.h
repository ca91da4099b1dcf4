// Timestamps of the hops a command takes through threads and processes, for a developer looking
// for where its time goes. Off unless VNSIM_HOP_TRACE names a directory; then every process that
// records writes <directory>/<pid>.hops, an array of HopRecord in a shared mapping, so a process
// that ends at once keeps what it recorded and nothing waits on a write. The file is made afresh,
// readable by its owner only; where it already exists or the file system has no room for more
// records, tracing stops with one line on standard error and the process goes on. A child made
// by fork records into a file of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vnbase::trace {

struct HopRecord {
  std::int64_t nanoseconds;  // CLOCK_MONOTONIC, one clock for every process; 0 marks the end
  std::int32_t thread;
  char name[52];  // what and where, cut to fit, NUL-padded
};
static_assert(sizeof(HopRecord) == 64);

// Every hop a process records. A trace names each by its text in kHopNames, in member order: the
// one table that the recording processes and the readers of traces share.
enum class Hop {
  stdinRead,
  stdinLine,
  loopLine,
  loopAnswer,
  loopReplied,
  senderSend,
  senderSent,
  operationDeliver,
  transportWrite,
  transportWritten,
  deviceTouched,
  xpcWrite,
  xpcBarrier,
  xpcWritten,
  xpcHandle,
  xpcRecv,
};
inline constexpr std::array<std::string_view, 16> kHopNames{
    "stdin.read",  "stdin.line",        "loop.line",       "loop.answer",       "loop.replied",   "sender.send",
    "sender.sent", "operation.deliver", "transport.write", "transport.written", "device.touched", "xpc.write",
    "xpc.barrier", "xpc.written",       "xpc.handle",      "xpc.recv",
};
static_assert(kHopNames.size() == static_cast<std::size_t>(Hop::xpcRecv) + 1);

// True when this process records hops.
bool hopTracing();

// Records the hop, followed by a space and `where` when it is given (an XPC hop's service).
void traceHop(Hop what, std::string_view where = {});

// The records of one process's file that were written, in the order they were begun.
std::vector<HopRecord> readHops(const std::string& path);

}  // namespace vnbase::trace
