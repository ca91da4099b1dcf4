/*
 * Holds the JSON coder for the display inventory and builds its dictionary form, which uses the
 * same keys as the JSON fields.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXDisplayInventory.h"

namespace vn {

VN_JSON_CODER(BridgeAXDisplayInventory);

vnp::cf::Dict BridgeAXDisplayInventory::payload() const {
  vnp::cf::Array list;
  for (const Display& display : displays) {
    // Widening to signed 64 bits keeps large numbers positive: 4294967295 stays 4294967295.
    list.emplace_back(
        vnp::cf::Dict{{"uniqueID", display.uniqueID}, {"displayID", static_cast<std::int64_t>(display.displayID)}});
  }
  return vnp::cf::Dict{
      {"displayScopedInteractions", displayScopedInteractions},
      {"displayScopedTrees", displayScopedTrees},
      {"displayScopedQuiescence", displayScopedQuiescence},
      {"displays", std::move(list)},
  };
}

}  // namespace vn
