// The checks that bind an interaction to a display: that a binding still honours the caller's
// display selection, and that the guest's display inventory is sound and offers what an
// operation needs.
#pragma once

#include <optional>
#include <vector>

#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeDisplayCapabilities.h"

namespace vn {

// Passes when the bound display honours the selection: a display selection needs that identified
// display, a configuration selection that generation as the latest; the main display is never
// bound and the active one always. Fails with SimulatorDisplayInteractionError or
// SimulatorDisplayError::changed.
void confirm(const DisplaySelection& selection, const std::optional<SimulatorInteractionDisplay>& routedTo,
             const std::optional<SimulatorDisplayConfiguration>& latest);

struct AXBridgeDisplayInventory {
  static constexpr std::size_t kMaximumDisplays = 32;
  // Characters as the user perceives them.
  static constexpr std::size_t kMaximumIdentityCharacters = 1024;

  // The inventory's displays in the guest's order, once the guest answered with an inventory that
  // offers the required capabilities and is sound; else the guest's failure, the missing
  // capability, or guestFailure("Invalid accessibility display inventory").
  static std::vector<BridgeAXDisplayInventory::Display> decode(const BridgeAXAnswer& answer,
                                                               AXBridgeDisplayCapabilities requiring);
};

}  // namespace vn
