// The errors of frames and Unix-domain sockets, with their short texts.
#pragma once

#include <cstdint>
#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class IPCError : public Error {
 public:
  // foreignPeer: the process at the other end of a connection runs as another user.
  enum class Case { invalidFrameSize, pathTooLong, failed, sharedDirectory, closed, timedOut, foreignPeer };

  static IPCError invalidFrameSize(std::int64_t size);
  static IPCError pathTooLong(std::string path, std::int64_t limit);
  // `operation` is one of "write", "read", "socket", "open lock", "lock", "bind", "listen".
  static IPCError failed(std::string operation, std::int32_t errorNumber);
  static IPCError sharedDirectory(std::string path);
  static IPCError closed();
  static IPCError timedOut();
  static IPCError foreignPeer(std::string path, std::int64_t userID);

  Case errorCase() const { return case_; }
  // The frame size, the path limit, or the peer's user id.
  std::int64_t number() const { return number_; }
  const std::string& path() const { return path_; }
  const std::string& operation() const { return operation_; }
  std::int32_t errorNumber() const { return errorNumber_; }

  bool operator==(const IPCError& other) const {
    return case_ == other.case_ && number_ == other.number_ && path_ == other.path_ && operation_ == other.operation_ &&
           errorNumber_ == other.errorNumber_;
  }

 private:
  IPCError(Case errorCase, std::string text) : Error(std::move(text)), case_(errorCase) {}

  Case case_;
  std::int64_t number_ = 0;
  std::string path_;
  std::string operation_;
  std::int32_t errorNumber_ = 0;
};

}  // namespace vn
