// How one guest command travels: over the simulator's shared, long-lived guest, or by one run of
// the guest staged as the application with a bundle identity.
#pragma once

#include <string>
#include <variant>

#include "VnSimulatorBridgeProtocol/BridgeCommand.h"

namespace vn {

struct SimulatorFrameworkBridgeRoute {
  struct Persistent {
    bool operator==(const Persistent&) const = default;
  };
  struct Oneshot {
    std::string bundleIdentity;
    bool operator==(const Oneshot&) const = default;
  };
  using Case = std::variant<Persistent, Oneshot>;
  Case value;

  bool operator==(const SimulatorFrameworkBridgeRoute&) const = default;

  // Only the delivered-notification commands of a stageable bundle identity run one-shot.
  static SimulatorFrameworkBridgeRoute of(const BridgeCommand& command);
};

// "<service> <action>" (one word for ping and shutdown): how messages name a guest command,
// never its payload.
std::string serviceAndAction(const BridgeCommand& command);

}  // namespace vn
