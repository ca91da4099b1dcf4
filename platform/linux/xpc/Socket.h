// The abstract SOCK_SEQPACKET sockets every stand-in endpoint uses, and the one thread that does
// all their I/O.
#pragma once

#include <string>

#include "vnp/dispatch/Queue.h"

namespace vnp::xpc::seqpacket {

// Every stand-in socket is read and written on this queue's thread, so no socket call blocks a
// pool thread and per-socket state needs no lock.
dispatch::Queue& ioQueue();

// A connected non-blocking socket, or -1 with errno set (ENAMETOOLONG for an unusable name).
int connectTo(const std::string& address);

// A non-blocking listening socket bound to the name. Throws std::system_error.
int listenAt(const std::string& address);

// The next pending peer of the same user as this process, or -1 once none is pending. Peers of
// other users are closed unseen.
int acceptSameUser(int listener);

}  // namespace vnp::xpc::seqpacket
