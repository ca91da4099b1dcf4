// Three yes/no questions that decide which optional features a client may offer for a simulator:
// does it report a hinge angle, device motion, more than one integrated display.
#pragma once

#include <exception>
#include <variant>

#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"

namespace vn {

struct SimulatorCapabilities {
  bool hingeAngle = false;
  bool deviceMotion = false;
  bool multipleDisplays = false;

  bool operator==(const SimulatorCapabilities&) const = default;

  // From the two probes: the motion answer (absent counts as false) and the display configuration
  // or the error of reading it. An unsupported display service counts as one display; any other
  // display error is thrown.
  static SimulatorCapabilities from(const MotionCapabilities& motion,
                                    const std::variant<SimulatorDisplayConfiguration, std::exception_ptr>& displays);
};

}  // namespace vn
