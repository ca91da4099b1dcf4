// `rpc <json>`: one request carried out against the device's runtime.
#pragma once

#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "standin/guest/GuestFaults.h"

namespace vnsim::guest {

vn::BridgeResult carryOut(const vn::BridgeRequest& request, const GuestFaults& faults);

}  // namespace vnsim::guest
