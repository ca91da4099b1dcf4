// `serve <path> --idle-timeout N [--exit-on-disconnect 1]`: the guest listening on a socket,
// one connection at a time, one reply frame per request frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "standin/guest/GuestFaults.h"

namespace vnsim::guest {

struct ServeOptions {
  std::string path;
  std::int64_t idleTimeoutSeconds = 0;
  bool exitOnDisconnect = false;

  // Absent, with a reason, for a command line that is not serve's.
  static std::optional<ServeOptions> parse(const std::vector<std::string>& arguments, std::string& reason);
};

// What the guest does with one request frame: the reply frame, or none to close the connection
// (a request whose id cannot be read); `shutdown` ends the guest once the reply is out.
struct ServeAnswer {
  std::optional<vn::Bytes> reply;
  bool shutdown = false;
};
ServeAnswer answerFrame(vn::ByteView frame, const GuestFaults& faults);

// Serves until idle, disconnected (with exitOnDisconnect), told to shut down or sent SIGTERM;
// the socket path goes, the lock file stays. Exits 0 at once when another guest holds the path.
int serve(const ServeOptions& options, const GuestFaults& faults);

}  // namespace vnsim::guest
