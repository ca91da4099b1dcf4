// Whole reads and writes on a descriptor, the loops every caller would otherwise write again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vnbase {

// Writes every byte: retries interruptions, completes short writes and waits with poll(2) while a
// non-blocking descriptor is full. Returns 0, or the error number of the write that failed for
// good (EIO for a write that made no progress and gave no reason).
int writeCompletely(int fileDescriptor, const void* bytes, std::size_t count);
// The same for several pieces written as one, in order, with as few system calls as the
// descriptor takes (writev(2)), without joining them first.
int writeCompletely(int fileDescriptor, std::span<const std::span<const std::uint8_t>> pieces);

// Reads until `count` bytes are in or the end of the file: returns the number read (fewer only at
// the end), or -1 with errno set. Interruptions are retried; EAGAIN (a non-blocking descriptor or
// a socket's receive time-out) is a failure for the caller to judge.
ssize_t readCompletely(int fileDescriptor, void* bytes, std::size_t count);

// One write(2) that reports a reader that went away as EPIPE without raising SIGPIPE in the
// process, for pipes and files as well as sockets.
ssize_t writeWithoutBrokenPipeSignal(int fileDescriptor, const void* bytes, std::size_t count);
// writeCompletely() by such writes: a reader that went away ends it with EPIPE and no signal.
int writeCompletelyWithoutBrokenPipeSignal(int fileDescriptor, const void* bytes, std::size_t count);

}  // namespace vnbase
