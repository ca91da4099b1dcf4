// Where the host finds its guests' sockets and the clock its connect loops wait by: the per-user
// directory and the continuous clock unless the caller gives its own.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Async/Clock.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeSocket.h"

namespace vn {

struct BridgeGuestSettings {
  std::string socketDirectory = SimulatorFrameworkBridgeSocket::directory();
  std::shared_ptr<const Clock> clock = continuousClock();
};

}  // namespace vn
