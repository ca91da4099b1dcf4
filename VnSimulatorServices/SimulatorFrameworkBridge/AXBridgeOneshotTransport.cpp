/*
 * Carries an accessibility request to a guest by wrapping its command in a general bridge request
 * under a fresh UUID. The one-shot transport does the exchange, and the answer inside its result
 * becomes the reply. Two failures are translated on the way out.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/AXBridgeOneshotTransport.h"

#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorBridgeGuestLauncher.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "vnp/fnd/UUID.h"

namespace vn {

AXBridgeOneshotTransport::AXBridgeOneshotTransport(std::shared_ptr<Simulator> simulator)
    : transport_(std::make_shared<SimulatorBridgeGuestLauncher>(std::move(simulator))) {}

Task<AXBridgeReply> AXBridgeOneshotTransport::send(BridgeAXRequest request) {
  try {
    const BridgeRequest wrapped(request.command(), vnp::fnd::UUID().UUIDString());
    auto exchanged = co_await transport_.exchange(wrapped);
    co_return AXBridgeReply{accessibilityAnswer(exchanged.result), exchanged.frameBytes};
  } catch (const JSONDecodingError& error) {
    throw AXBridgeReply::unparseable(error, request);
  } catch (const SimulatorFrameworkBridgeError& error) {
    // The missing guest is the one bridge error with an accessibility counterpart; the others
    // leave through the bare throw with their type intact.
    if (std::holds_alternative<SimulatorFrameworkBridgeError::BinaryMissing>(error.value())) {
      throw AXBridgeError(AXBridgeError::BridgeUnavailable{});
    }
    throw;
  }
}

}  // namespace vn
