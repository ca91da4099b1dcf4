/*
 * Turns an orientation number into its enum case by a plain cast after a range check, so the cases
 * and their texts must keep the same count and order.
 */
#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"

#include <string>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"

namespace vn {

SimulatorDeviceOrientation SimulatorDeviceOrientations::motionState(std::int64_t value) {
  if (value < 0 || value >= static_cast<std::int64_t>(TextSet<SimulatorDeviceOrientation>::texts.size())) {
    throw SimulatorCoreDeviceError(
        SimulatorCoreDeviceError::Unavailable{"Unrecognized device orientation: " + std::to_string(value)});
  }
  return static_cast<SimulatorDeviceOrientation>(value);
}

}  // namespace vn
