// Blocking work on Unix-domain stream sockets: addresses, connecting with time-outs, whole frames,
// and the private directory that holds a socket.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vn {

struct IPCSocket {
  // The path field of the platform's socket address; a path fits in one byte less (the
  // terminating zero). Linux's field is larger, but the rule stays so paths work everywhere.
  static constexpr std::int64_t pathCapacity = 104;
  static constexpr mode_t ownerOnlyPermissions = 0700;

  // Fails with pathTooLong for a path of more than 103 UTF-8 bytes.
  static sockaddr_un address(const std::string& path);

  // A connected stream socket that the caller owns, with send and receive time-outs of whole
  // seconds (0: none); absent when no server answers at the path, or none accepts within the
  // time-out. Fails with pathTooLong, and with foreignPeer when the server runs as another user.
  static std::optional<vnp::posix::Descriptor> connect(const std::string& path, int timeoutSeconds);
  // Sets both time-outs; the system's refusals are ignored.
  static void setTimeout(int fileDescriptor, int seconds);
  // The user the process at the other end runs as, when the system tells.
  static std::optional<uid_t> peerUserID(int fileDescriptor);

  // How a frame's bytes go out; sendmsg(2) without SIGPIPE, unless a test stands in for it.
  using SendMessage = std::function<ssize_t(int socket, const msghdr* message, int flags)>;

  // One whole frame, of which the first `alreadySent` bytes (header included) went out before.
  // A send that takes nothing fails with closed. After a failure the stream stands inside a
  // frame and must be closed.
  static void writeFrame(int fileDescriptor, ByteView payload,
                         const SendMessage& send = vnp::posix::sendMessageWithoutSignal, std::size_t alreadySent = 0);
  static Bytes readFrame(int fileDescriptor);

  // Creates the directory (and missing parents) with owner-only permissions and sets them on an
  // existing one. Fails with sharedDirectory when the path is a symbolic link or another user's,
  // and with the file system's error (vnp::fnd::Error, POSIX domain) when it cannot be made so.
  static void prepareDirectory(const std::string& path);
  // Checks that the directory is the current user's and closed to everyone else, creating it
  // first and repairing its permissions when `creating`. A missing directory passes when not
  // creating. Fails with sharedDirectory or the operating system's error.
  static void requirePrivateDirectory(const std::string& path, bool creating);
};

}  // namespace vn
