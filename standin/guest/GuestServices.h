// The guest's commands over the device's stores: notification settings and delivered
// notifications, health grants, and the `privacy` service command. The runtime keeps the stores;
// the guest asks it and shapes the answers.
#pragma once

#include <string>
#include <vector>

#include "VnSimulatorBridgeProtocol/BridgeCommand.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"

namespace vnsim::guest {

vn::BridgeResult notifications(const vn::BridgeCommand::Notifications& command);
vn::BridgeResult health(const vn::BridgeCommand::Health& command);

// `privacy approve|revoke <bundle identifier> <services...>`: 0 when the device took it, 2 for an
// unknown service or action, 1 when the device refused (the reason on stderr).
int privacy(const std::vector<std::string>& arguments);

}  // namespace vnsim::guest
