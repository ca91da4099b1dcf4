// The SOCK_SEQPACKET sockets every stand-in endpoint uses, and the one thread that does all their
// I/O. An address that begins with "/" names a socket file, which the kernel lets only those who
// may enter its folder reach; any other is an abstract name, which every local user may reach.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// A connected non-blocking socket, or -1 with errno set (ENAMETOOLONG for an unusable address).
// A server of another user than this process's is refused, as anyone may bind an abstract name:
// -1 with errno EACCES and that user in *foreignUser.
// A server whose queue of newcomers is full is waited for, in that queue, for up to `waitForPlace`
// (then EAGAIN): the caller's thread blocks meanwhile, so the I/O thread asks for no wait.
int connectTo(const std::string& address, std::optional<uid_t>* foreignUser = nullptr,
              std::chrono::milliseconds waitForPlace = std::chrono::milliseconds(0));

// A non-blocking listening socket bound to the address. Throws std::system_error.
int listenAt(const std::string& address);
// Frees a socket file's address once its listener closed; an abstract name frees itself.
void unlinkAddress(const std::string& address);

// How many peers a listener takes from its backlog each time it wakes, refused ones included,
// before other work on the I/O thread gets its turn.
inline constexpr int kAcceptsPerWake = 16;

// The next pending peer, or -1 with errno set: EAGAIN once none is pending, EPERM for a peer of
// another user than this process's (closed unseen), else why none could be taken (EMFILE ...).
int acceptSameUser(int listener);

// Sends one datagram, its descriptors in SCM_RIGHTS, without waiting and without a broken-pipe
// signal: 0 once sent, else the errno of the failure (EAGAIN while the socket is full; EINVAL for
// more descriptors than a message and its out-of-line carrier hold).
int sendDatagram(int socket, std::span<const std::uint8_t> bytes, std::span<const int> descriptors);

// Receives one datagram into the buffer without waiting, its descriptors (close-on-exec) into
// `descriptors`, which owns them: the byte count, 0 at the end of the stream, or -1 with errno set
// (EAGAIN while none waits). A datagram cut short, or its descriptors, counts as EMSGSIZE.
ssize_t receiveDatagram(int socket, std::span<std::uint8_t> buffer, std::vector<posix::Descriptor>& descriptors);

// A sealed memory file holding the bytes, for a message too large for one datagram; invalid with
// errno set when none can be made.
posix::Descriptor outOfLineCopy(std::span<const std::uint8_t> bytes);
// The bytes of such a file, when it is a regular file of at most wire::kMaxMessageSize bytes.
std::optional<std::vector<std::uint8_t>> readOutOfLine(int descriptor);

}  // namespace vnp::xpc::seqpacket
