/*
 * Answers identifier lookups from two maps that are replaced whole under one lock. The
 * accessibility map is stored together with the capabilities verified for it, so a lookup cannot
 * pair the map of one refill with the capabilities of another.
 */
#include "VnSimulatorControl/Display/DisplayIdentityCache.h"

#include "vnbase/threading/Mutex.h"

namespace vn {

std::optional<std::uint32_t> DisplayIdentityCache::accessibilityID(const std::string& uniqueID,
                                                                   AXBridgeDisplayCapabilities requiring) const {
  vnbase::MutexLock guard(lock_);
  // Missing capabilities make this a miss even when the ID is stored.
  if (!verified_.contains(requiring)) return std::nullopt;
  auto it = accessibility_.find(uniqueID);
  if (it == accessibility_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> DisplayIdentityCache::digitizerTarget(const std::string& uniqueID) const {
  vnbase::MutexLock guard(lock_);
  auto it = digitizers_.find(uniqueID);
  if (it == digitizers_.end()) return std::nullopt;
  return it->second;
}

void DisplayIdentityCache::remember(const std::vector<BridgeAXDisplayInventory::Display>& displays,
                                    AXBridgeDisplayCapabilities verified) {
  vnbase::MutexLock guard(lock_);
  std::map<std::string, std::uint32_t> map;
  for (const auto& display : displays) map.emplace(display.uniqueID, display.displayID);
  accessibility_ = std::move(map);
  verified_ = verified;
}

void DisplayIdentityCache::remember(const std::vector<SimulatorTouchscreen>& touchscreens) {
  std::map<std::string, std::vector<std::uint32_t>> grouped;
  for (const auto& touchscreen : touchscreens) {
    // A target of 0 counts as none. Targets 0 and 7 on one display cache 7, whereas 7 and 9 cache
    // nothing, since neither can be preferred.
    if (touchscreen.digitizerTarget != 0) grouped[touchscreen.displayUniqueID].push_back(touchscreen.digitizerTarget);
  }
  std::map<std::string, std::uint32_t> map;
  for (const auto& [uniqueID, targets] : grouped) {
    if (targets.size() == 1) map.emplace(uniqueID, targets.front());
  }
  // The map is built before locking, so lookups wait only for the swap. An empty list clears all
  // targets.
  vnbase::MutexLock guard(lock_);
  digitizers_ = std::move(map);
}

}  // namespace vn
