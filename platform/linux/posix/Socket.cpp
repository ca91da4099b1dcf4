/*
 * Sends on sockets with MSG_NOSIGNAL, so that a closed peer shows as EPIPE instead of raising
 * SIGPIPE, and asks the kernel for the credentials of the peer.
 */
#include "vnp/posix/Socket.h"

#include <cerrno>
#include <cstdint>

namespace vnp::posix {

std::optional<PeerCredentials> peerCredentials(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

ssize_t sendWithoutSignal(int socket, const void* bytes, std::size_t count, int flags) {
  return ::send(socket, bytes, count, flags | MSG_NOSIGNAL);
}

ssize_t sendMessageWithoutSignal(int socket, const msghdr* message, int flags) {
  return ::sendmsg(socket, message, flags | MSG_NOSIGNAL);
}

// Returns 0 or an errno value, not -1. After a failure part of the bytes may already have gone
// out. It doesn't wait for room: a full non-blocking socket ends it with EAGAIN.
int sendCompletely(int socket, const void* bytes, std::size_t count) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  std::size_t sent = 0;
  while (sent < count) {
    const ssize_t result = sendWithoutSignal(socket, next + sent, count - sent);
    if (result > 0) {
      sent += static_cast<std::size_t>(result);
    } else if (result == 0) {
      return EPIPE;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace vnp::posix
