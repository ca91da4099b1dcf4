// Per simulator, the numbers through which the input and accessibility channels address a display,
// keyed by the display's uniqueID: its digitizer target and its accessibility display ID. Pure
// storage; each refill replaces a whole map. The lock is taken alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorBridgeProtocol/BridgeAXDisplayInventory.h"
#include "VnSimulatorControl/CoreDevice/SimulatorTouchscreenProtocol.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeDisplayCapabilities.h"
#include "vnbase/threading/Mutex.h"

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
  mutable vnbase::Mutex lock_;
  std::map<std::string, std::uint32_t> accessibility_ VN_GUARDED_BY(lock_);
  AXBridgeDisplayCapabilities verified_ VN_GUARDED_BY(lock_);
  std::map<std::string, std::uint32_t> digitizers_ VN_GUARDED_BY(lock_);
};

}  // namespace vn
