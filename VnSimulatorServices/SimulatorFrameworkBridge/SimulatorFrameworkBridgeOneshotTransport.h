// One guest run per request: the request on the command line as JSON, the reply on stdout.
#pragma once

#include <cstdint>
#include <memory>

#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeGuestLauncher.h"

namespace vn {

struct BridgeExchange {
  BridgeResult result;
  // The byte count of the guest's whole stdout.
  std::int64_t frameBytes = 0;
};

class SimulatorFrameworkBridgeOneshotTransport {
 public:
  explicit SimulatorFrameworkBridgeOneshotTransport(std::shared_ptr<BridgeGuestLauncher> launcher)
      : launcher_(std::move(launcher)) {}

  // Fails with AXBridgeError::guestFailure on empty output or an exit code other than the one
  // the reply reports, with the decoding or validation error of an unusable reply, and with the
  // launcher's errors.
  Task<BridgeExchange> exchange(BridgeRequest request) const;

 private:
  std::shared_ptr<BridgeGuestLauncher> launcher_;
};

// The accessibility answer of a guest result, or AXBridgeError::guestFailure with the result's
// error text ("accessibility returned no answer" without one).
BridgeAXAnswer accessibilityAnswer(const BridgeResult& result);

}  // namespace vn
