/*
 * Picks the display, or only its geometry, that an interaction should use from a configuration,
 * and turns each undecided state into its own error. Both methods test the phase before the active
 * case, so a display is never handed out during a transition, even when one is identified.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"

#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

namespace vn {

namespace {

// Why no display is active: several active integrated displays, or none.
SimulatorDisplayError unresolvedError(const std::vector<SimulatorDisplay>& displays) {
  // Collects the identities of lit integrated displays so the error can name them. With none, the
  // failure is that no integrated display is active.
  std::vector<std::string> active;
  for (const auto& display : displays) {
    if (display.isIntegrated && display.isActive()) active.push_back(display.uniqueID);
  }
  if (!active.empty()) return SimulatorDisplayError(SimulatorDisplayError::AmbiguousActiveDisplays{std::move(active)});
  return SimulatorDisplayError(SimulatorDisplayError::NoActiveIntegratedDisplay{});
}

}  // namespace

SimulatorDisplay SimulatorDisplayConfiguration::activeDisplay() const {
  using A = ActiveDisplay;
  if (!phase.isSettled()) throw SimulatorDisplayError(SimulatorDisplayError::Transitioning{});
  if (const auto* identified = std::get_if<A::Identified>(&active.value())) return identified->display;
  // A legacy display has a geometry but no identity, so it cannot be returned as a
  // SimulatorDisplay; activeGeometry() accepts it.
  if (std::holds_alternative<A::Unidentified>(active.value())) {
    throw SimulatorDisplayInteractionError(
        SimulatorDisplayInteractionError::UnsupportedCapability{"an identified integrated display"});
  }
  if (std::holds_alternative<A::Unresolved>(active.value())) throw unresolvedError(displays);
  // Only the Unknown case is left here.
  throw SimulatorDisplayInteractionError(
      SimulatorDisplayInteractionError::UnsupportedCapability{"one active integrated display"});
}

SimulatorDisplayGeometry SimulatorDisplayConfiguration::activeGeometry() const {
  using A = ActiveDisplay;
  if (!phase.isSettled()) throw SimulatorDisplayError(SimulatorDisplayError::Transitioning{});
  if (const auto* identified = std::get_if<A::Identified>(&active.value())) return identified->display.geometry();
  if (const auto* unidentified = std::get_if<A::Unidentified>(&active.value())) return unidentified->geometry;
  if (std::holds_alternative<A::Unresolved>(active.value())) throw unresolvedError(displays);
  throw SimulatorDisplayInteractionError(
      SimulatorDisplayInteractionError::UnsupportedCapability{"one integrated display"});
}

}  // namespace vn
