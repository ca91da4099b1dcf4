// Per simulator, the numbers through which the input and accessibility channels address a display,
// keyed by the display's uniqueID: its digitizer target and its accessibility display ID. Pure
// storage; each refill replaces a whole map. The lock is taken alone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorBridgeProtocol/BridgeAXDisplayInventory.h"
#include "VnSimulatorControl/CoreDevice/SimulatorTouchscreenProtocol.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeDisplayCapabilities.h"

namespace vn {

class DisplayIdentityCache {
 public:
  // The cached accessibility display ID, when the capabilities last verified include `requiring`.
  std::optional<std::uint32_t> accessibilityID(const std::string& uniqueID,
                                               AXBridgeDisplayCapabilities requiring) const;
  std::optional<std::uint32_t> digitizerTarget(const std::string& uniqueID) const;

  // Replaces the accessibility map; a uniqueID listed twice keeps its first displayID.
  void remember(const std::vector<BridgeAXDisplayInventory::Display>& displays, AXBridgeDisplayCapabilities verified);
  // Replaces the digitizer map with the displays that have exactly one touchscreen with a target.
  void remember(const std::vector<SimulatorTouchscreen>& touchscreens);

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::uint32_t> accessibility_;
  AXBridgeDisplayCapabilities verified_;
  std::map<std::string, std::uint32_t> digitizers_;
};

}  // namespace vn
