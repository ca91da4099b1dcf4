// Unix-domain socket calls whose form differs between platforms: who the peer is, and sending
// without the process-wide SIGPIPE when the peer has gone.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace vnp::posix {

// The process at the other end of a connected Unix-domain socket, as the kernel saw it connect.
struct PeerCredentials {
  pid_t processID = 0;
  uid_t userID = 0;
  gid_t groupID = 0;
};

// nullopt with errno set when the socket has no peer or the system will not say.
std::optional<PeerCredentials> peerCredentials(int socket);

// send(2) and sendmsg(2) that fail with EPIPE instead of raising SIGPIPE; `flags` as for send.
ssize_t sendWithoutSignal(int socket, const void* bytes, std::size_t count, int flags = 0);
ssize_t sendMessageWithoutSignal(int socket, const msghdr* message, int flags = 0);

// Sends every byte on a stream socket: retries interruptions and completes short sends. Returns 0
// or the error number of the send that failed (EAGAIN when the socket's send time-out passed).
int sendCompletely(int socket, const void* bytes, std::size_t count);

}  // namespace vnp::posix
