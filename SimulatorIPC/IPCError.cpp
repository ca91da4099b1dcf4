#include "SimulatorIPC/IPCError.h"

#include <cstring>

namespace vn {

IPCError IPCError::invalidFrameSize(std::int64_t size) {
  IPCError error(Case::invalidFrameSize, "invalid frame size " + std::to_string(size));
  error.number_ = size;
  return error;
}

IPCError IPCError::pathTooLong(std::string path, std::int64_t limit) {
  IPCError error(Case::pathTooLong, "socket path is " + std::to_string(path.size()) + " bytes, over the " +
                                        std::to_string(limit) + "-byte sockaddr_un limit: " + path);
  error.number_ = limit;
  error.path_ = std::move(path);
  return error;
}

IPCError IPCError::failed(std::string operation, std::int32_t errorNumber) {
  IPCError error(Case::failed, operation + " failed: " + std::strerror(errorNumber));
  error.operation_ = std::move(operation);
  error.errorNumber_ = errorNumber;
  return error;
}

IPCError IPCError::sharedDirectory(std::string path) {
  IPCError error(Case::sharedDirectory, path + " is not private to this user");
  error.path_ = std::move(path);
  return error;
}

IPCError IPCError::closed() { return IPCError(Case::closed, "socket closed by peer"); }

IPCError IPCError::timedOut() { return IPCError(Case::timedOut, "socket timed out"); }

IPCError IPCError::foreignPeer(std::string path, std::int64_t userID) {
  IPCError error(Case::foreignPeer,
                 "socket peer at " + path + " runs as user " + std::to_string(userID) + ", not this user");
  error.number_ = userID;
  error.path_ = std::move(path);
  return error;
}

}  // namespace vn
