// The accessibility road over one guest run per request.
#pragma once

#include <memory>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeOneshotTransport.h"

namespace vn {

// Held through a shared_ptr: the timed send runs the plain one as a task of its own.
class AXBridgeOneshotTransport final : public AXBridgeTransport {
 public:
  // The simulator's shipped guest, never staged.
  explicit AXBridgeOneshotTransport(std::shared_ptr<Simulator> simulator);
  explicit AXBridgeOneshotTransport(SimulatorFrameworkBridgeOneshotTransport transport)
      : transport_(std::move(transport)) {}

  using AXBridgeTransport::send;
  // An unreadable reply is the unparseable-reply error; a missing guest is bridgeUnavailable.
  Task<AXBridgeReply> send(BridgeAXRequest request) override;

 private:
  SimulatorFrameworkBridgeOneshotTransport transport_;
};

}  // namespace vn
