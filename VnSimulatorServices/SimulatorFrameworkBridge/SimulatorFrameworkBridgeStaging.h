// Staging the guest as a minimal application bundle, for the commands the simulator must see
// coming from one application.
#pragma once

#include <optional>
#include <string>

namespace vn {

struct SimulatorFrameworkBridgeStaging {
  // The candidate unchanged when it is letters, digits, dots and hyphens, and neither "." nor
  // "..": always one path component.
  static std::optional<std::string> bundleIdentity(const std::string& candidate);
};

}  // namespace vn
