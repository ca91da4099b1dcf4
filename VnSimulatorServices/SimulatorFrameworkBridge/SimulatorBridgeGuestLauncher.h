// The launcher used everywhere: the simulator's guest run through its runtime tools, with no
// environment of its own, bounded by the simulator's accessibility query timeout. With a bundle
// identity the guest runs staged as that application, in a staging directory that lives for the
// run alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeGuestLauncher.h"

namespace vn {

class SimulatorBridgeGuestLauncher final : public BridgeGuestLauncher {
 public:
  explicit SimulatorBridgeGuestLauncher(std::shared_ptr<Simulator> simulator,
                                        std::optional<std::string> bundleIdentity = std::nullopt)
      : simulator_(std::move(simulator)), bundleIdentity_(std::move(bundleIdentity)) {}

  // binaryMissing without a guest; AXBridgeError::guestNotAnswering when the guest outlives the
  // simulator's queryTimeout, after it has been ended and reaped. The output is not judged here.
  Task<InSimulatorToolOutput> launch(std::vector<std::string> arguments) override;

 private:
  std::shared_ptr<Simulator> simulator_;
  std::optional<std::string> bundleIdentity_;
};

}  // namespace vn
