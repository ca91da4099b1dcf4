/*
 * Checks a display binding from two sides. One function compares the display an interaction was
 * routed to, or the latest configuration, with what the caller selected, and throws on a mismatch.
 * The other unpacks the guest's display inventory, checks the capabilities the operation requires,
 * and then checks that the entries can serve as unambiguous identities.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayInteraction.h"

#include <set>

#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeResponse.h"

namespace vn {

void confirm(const DisplaySelection& selection, const std::optional<SimulatorInteractionDisplay>& routedTo,
             const std::optional<SimulatorDisplayConfiguration>& latest) {
  if (const auto* display = std::get_if<DisplaySelection::Display>(&selection.value())) {
    // Null both when nothing was routed and when the routed display is a legacy one, which has no
    // identity to compare; either way the selection is refused.
    const auto* identified =
        routedTo ? std::get_if<SimulatorInteractionDisplay::Identified>(&routedTo->value()) : nullptr;
    if (!identified || identified->display.uniqueID != display->uniqueID) {
      throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::InactiveDisplay{display->uniqueID});
    }
    return;
  }
  if (const auto* configuration = std::get_if<DisplaySelection::Configuration>(&selection.value())) {
    // Only the generation is compared, not the displays themselves. A selection made at generation
    // 7 fails once the latest is 8, and it also fails when there is no latest configuration.
    if (!latest || latest->generation != configuration->generation)
      throw SimulatorDisplayError(SimulatorDisplayError::Changed{});
    return;
  }
  // A selection that matches none of the tests in this function, such as the active display,
  // passes by reaching the end.
  if (std::holds_alternative<DisplaySelection::Main>(selection.value())) {
    throw SimulatorDisplayInteractionError(
        SimulatorDisplayInteractionError::UnsupportedCapability{"an interaction bound to the main display"});
  }
}

std::vector<BridgeAXDisplayInventory::Display> AXBridgeDisplayInventory::decode(const BridgeAXAnswer& answer,
                                                                                AXBridgeDisplayCapabilities requiring) {
  const auto outcome = AXBridgeResponse::outcome<BridgeAXDisplayInventory>(answer, "display inventory");
  if (const auto* failure = outcome.get<1>()) {
    // A guest that cannot list displays is reported as an unsupported capability, which callers
    // can tell apart from other guest failures.
    if (failure->kind == BridgeAXWire::ErrorKind::capabilityUnavailable) {
      throw SimulatorDisplayInteractionError(
          SimulatorDisplayInteractionError::UnsupportedCapability{"accessibility display discovery"});
    }
    throw AXBridgeResponse::failure(*failure, std::nullopt, std::nullopt);
  }
  // The failure branch above always throws, so the inventory alternative is the one present here.
  const auto& inventory = *outcome.get<0>();
  // Capabilities are tested before the entries, so a guest lacking a required one gets that error
  // even if its list is also invalid. A capability that is not required may be absent.
  if (requiring.contains(AXBridgeDisplayCapabilities::scopedInteractions()) && !inventory.displayScopedInteractions) {
    throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::UnsupportedCapability{
        "display-scoped accessibility interactions in this guest"});
  }
  if (requiring.contains(AXBridgeDisplayCapabilities::scopedTrees()) && !inventory.displayScopedTrees) {
    throw SimulatorDisplayInteractionError(
        SimulatorDisplayInteractionError::UnsupportedCapability{"display-scoped accessibility trees in this guest"});
  }
  if (requiring.contains(AXBridgeDisplayCapabilities::scopedQuiescence()) && !inventory.displayScopedQuiescence) {
    throw SimulatorDisplayInteractionError(
        SimulatorDisplayInteractionError::UnsupportedCapability{"display-scoped quiescence in this guest"});
  }
  const auto invalid = [] {
    return AXBridgeError(AXBridgeError::GuestFailure{"Invalid accessibility display inventory"});
  };
  // Checking the count first bounds the loops below to 32 entries.
  if (inventory.displays.size() > kMaximumDisplays) throw invalid();
  for (const auto& display : inventory.displays) {
    // An identity must be non-empty and a display ID non-zero. The count is given 1025, one above
    // the allowed 1024, so a count that stops there still shows as too long.
    if (display.uniqueID.empty() || display.displayID == 0 ||
        graphemeClusterCount(display.uniqueID, kMaximumIdentityCharacters + 1) > kMaximumIdentityCharacters) {
      throw invalid();
    }
  }
  // The views point into the inventory's strings, which stay unchanged while this set exists.
  std::set<std::string_view> uniqueIDs;
  std::set<std::uint32_t> displayIDs;
  for (const auto& display : inventory.displays) {
    if (!uniqueIDs.insert(display.uniqueID).second) throw invalid();
  }
  // Both kinds of identifier must be unique on their own: two entries with different unique IDs
  // but the same display ID are refused.
  for (const auto& display : inventory.displays) {
    if (!displayIDs.insert(display.displayID).second) throw invalid();
  }
  return inventory.displays;
}

}  // namespace vn
