// Displays and reports for the display tests: a 640 x 1136 display at scale 2 unless said.
#pragma once

#include <string>
#include <vector>

#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorControl/Display/SimulatorDisplayReport.h"

namespace vn::testing {

// Only the id is required; the defaults give an active, integrated, upright display. It is never
// primary, so a test that needs a primary display sets isPrimary on the result.
inline SimulatorDisplay testDisplay(std::string id,
                                    SimulatorDisplayActivity activity = SimulatorDisplayActivity::active,
                                    bool integrated = true,
                                    SimulatorDisplayRotation rotation = SimulatorDisplayRotation::upright) {
  SimulatorDisplay display;
  display.uniqueID = std::move(id);
  // Reads the id back from the display because the parameter was moved from on the line before;
  // "A" gives the name "Display A".
  display.name = "Display " + display.uniqueID;
  display.activity = activity;
  display.isPrimary = false;
  display.isIntegrated = integrated;
  display.bounds = vnp::cg::CGRectMake(0, 0, 640, 1136);
  display.scale = 2;
  display.rotation = rotation;
  return display;
}

inline SimulatorDisplayReport reportOf(std::vector<SimulatorDisplay> displays) {
  return SimulatorDisplayReport::displays(std::move(displays));
}

// Condenses a configuration into one comparable line, for example "generation 3, 2 displays,
// settled". Every phase that is not settled reads as "transitioning", and the displays are counted
// but not identified.
inline std::string describe(const SimulatorDisplayConfiguration& configuration) {
  std::string text = "generation " + std::to_string(configuration.generation) + ", " +
                     std::to_string(configuration.displays.size()) + " displays, " +
                     (configuration.phase.isSettled() ? "settled" : "transitioning");
  return text;
}

}  // namespace vn::testing
