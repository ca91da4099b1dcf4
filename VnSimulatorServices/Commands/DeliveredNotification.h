// One notification an application has received, as the guest reports it: one JSON object per
// line of the guest's output.
#pragma once

#include <string_view>
#include <vector>

#include "VnSimulatorBridgeProtocol/BridgeAnswer.h"

namespace vn {

struct DeliveredNotification : BridgeDeliveredNotification {
  // One notification per non-empty line, in order. The first line that does not decode fails the
  // whole parse with SimulatorNotificationError::undecodableDeliveredNotification naming it.
  static std::vector<DeliveredNotification> records(std::string_view bridgeOutput);
};

}  // namespace vn
