#include "SimulatorIPC/IPCError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const IPCError::Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const IPCError::InvalidFrameSize& c) { return "invalid frame size " + std::to_string(c.size); },
          [](const IPCError::PathTooLong& c) {
            return "socket path is " + std::to_string(c.path.size()) + " bytes, over the " + std::to_string(c.limit) +
                   "-byte sockaddr_un limit: " + c.path;
          },
          [](const IPCError::Failed& c) { return c.operation + " failed: " + std::strerror(c.errorNumber); },
          [](const IPCError::SharedDirectory& c) { return c.path + " is not private to this user"; },
          [](const IPCError::Closed&) { return std::string("socket closed by peer"); },
          [](const IPCError::TimedOut&) { return std::string("socket timed out"); },
          [](const IPCError::ForeignPeer& c) {
            return "socket peer at " + c.path + " runs as user " + std::to_string(c.userID) + ", not this user";
          },
      },
      errorCase);
}

}  // namespace

IPCError::IPCError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

IPCError IPCError::invalidFrameSize(std::int64_t size) { return IPCError(InvalidFrameSize{size}); }

IPCError IPCError::pathTooLong(std::string path, std::int64_t limit) {
  return IPCError(PathTooLong{std::move(path), limit});
}

IPCError IPCError::failed(std::string operation, std::int32_t errorNumber) {
  return IPCError(Failed{std::move(operation), errorNumber});
}

IPCError IPCError::sharedDirectory(std::string path) { return IPCError(SharedDirectory{std::move(path)}); }

IPCError IPCError::closed() { return IPCError(Closed{}); }

IPCError IPCError::timedOut() { return IPCError(TimedOut{}); }

IPCError IPCError::foreignPeer(std::string path, std::int64_t userID) {
  return IPCError(ForeignPeer{std::move(path), userID});
}

}  // namespace vn
