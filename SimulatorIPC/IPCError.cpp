/*
 * Turns an IPC error case into a one-line message by visiting the variant with one lambda per
 * alternative. Each lambda returns a std::string, because std::visit needs one common return type;
 * a new alternative needs a lambda here as well.
 */
#include "SimulatorIPC/IPCError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string IPCErrorCases::describe(const Case& errorCase) {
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
            // A peer whose user is unknown carries -1, so its message reads "runs as user -1".
            return "socket peer at " + c.path + " runs as user " + std::to_string(c.userID) + ", not this user";
          },
      },
      errorCase);
}

}  // namespace vn
