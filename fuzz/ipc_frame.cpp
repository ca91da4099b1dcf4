// Feeds arbitrary bytes through a real socket to the frame reader, as a guest's stream would
// arrive, and reads frames until the stream ends or is refused.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread writer([&] {
    std::size_t offset = 0;
    while (offset < size) {
      const ssize_t sent = ::send(fds[0], data + offset, size - offset, MSG_NOSIGNAL);
      if (sent <= 0) break;
      offset += static_cast<std::size_t>(sent);
    }
    ::shutdown(fds[0], SHUT_WR);
  });
  try {
    for (;;) {
      const vn::Bytes payload = vn::IPCSocket::readFrame(fds[1]);
      if (payload.empty()) std::abort();
    }
  } catch (const vn::IPCError&) {
  }
  ::close(fds[1]);
  writer.join();
  ::close(fds[0]);
  return 0;
}
