// The errors of frames and Unix-domain sockets, with their short texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct IPCErrorCases {
  struct InvalidFrameSize {
    std::int64_t size = 0;
    bool operator==(const InvalidFrameSize&) const = default;
  };
  struct PathTooLong {
    std::string path;
    std::int64_t limit = 0;
    bool operator==(const PathTooLong&) const = default;
  };
  struct Failed {
    // One of "write", "read", "socket", "open lock", "lock", "bind", "listen".
    std::string operation;
    std::int32_t errorNumber = 0;
    bool operator==(const Failed&) const = default;
  };
  struct SharedDirectory {
    std::string path;
    bool operator==(const SharedDirectory&) const = default;
  };
  struct Closed {
    bool operator==(const Closed&) const = default;
  };
  struct TimedOut {
    bool operator==(const TimedOut&) const = default;
  };
  // The process at the other end of a connection runs as another user (-1: unknown).
  struct ForeignPeer {
    std::string path;
    std::int64_t userID = 0;
    bool operator==(const ForeignPeer&) const = default;
  };
  using Case = std::variant<InvalidFrameSize, PathTooLong, Failed, SharedDirectory, Closed, TimedOut, ForeignPeer>;

  static std::string describe(const Case& value);
};

class IPCError : public CaseError<IPCErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
