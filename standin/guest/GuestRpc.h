// `rpc <json>`: one request carried out against the device's runtime; `orientation get`.
#pragma once

#include <string>

#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "standin/guest/GuestFaults.h"

namespace vnsim::guest {

// `orientation get`: {"orientation":<motion-state number>} from the runtime, or the faults'
// orientationAnswer as it is. Exit 1 with the reason on stderr when the device cannot answer.
int printOrientation(const GuestFaults& faults);

vn::BridgeResult carryOut(const vn::BridgeRequest& request, const GuestFaults& faults);

// The reply text to a request, shaped by the faults, and the code a one-shot run exits with.
struct Reply {
  std::string text;
  int exitCode = 0;
};
Reply reply(const vn::BridgeRequest& request, const GuestFaults& faults);
// The same for a result already carried out.
Reply reply(const vn::BridgeRequest& request, vn::BridgeResult result, const GuestFaults& faults);

}  // namespace vnsim::guest
