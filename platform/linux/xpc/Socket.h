// The abstract SOCK_SEQPACKET sockets every stand-in endpoint uses, and the one thread that does
// all their I/O.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vnbase/threading/ThreadRole.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vnp::xpc::seqpacket {

// Every stand-in socket is read and written on this queue's thread, so no socket call blocks a
// pool thread and per-socket state needs no lock.
dispatch::Queue& ioQueue();
// True on that queue's thread, whose id the queue keeps from its start.
bool onIOThread(const void* = nullptr);
// The role of that queue's thread: work run on the queue asserts it where it begins.
inline constexpr vnbase::ThreadRole ioThread{"the XPC I/O thread", &onIOThread};

// A connected non-blocking socket, or -1 with errno set (ENAMETOOLONG for an unusable name).
// A server of another user than this process's is refused, as anyone may bind an abstract name:
// -1 with errno EACCES and that user in *foreignUser.
int connectTo(const std::string& address, uid_t* foreignUser = nullptr);

// A non-blocking listening socket bound to the name. Throws std::system_error.
int listenAt(const std::string& address);

// The next pending peer of the same user as this process, or -1 with errno set: EAGAIN once
// none is pending, else why none could be taken (EMFILE ...). Peers of other users are closed
// unseen.
int acceptSameUser(int listener);

// Sends one datagram, its descriptors in SCM_RIGHTS, without waiting and without a broken-pipe
// signal: 0 once sent, else the errno of the failure (EAGAIN while the socket is full; EINVAL for
// more descriptors than a message and its out-of-line carrier hold).
int sendDatagram(int socket, std::span<const std::uint8_t> bytes, std::span<const int> descriptors);

// A sealed memory file holding the bytes, for a message too large for one datagram; invalid with
// errno set when none can be made.
posix::Descriptor outOfLineCopy(std::span<const std::uint8_t> bytes);
// The bytes of such a file, when it is a regular file of at most wire::kMaxMessageSize bytes.
std::optional<std::vector<std::uint8_t>> readOutOfLine(int descriptor);

}  // namespace vnp::xpc::seqpacket
