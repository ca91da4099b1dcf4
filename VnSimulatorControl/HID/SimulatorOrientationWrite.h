// Turning a simulator to an orientation: by a virtual-machine control report when its motion
// service reports device-motion state, else by a Purple orientation message.
#pragma once

#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/CoreDevice/SimulatorDeviceOrientation.h"
#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"

namespace vn {

// How an orientation given to a write is read: as the device's physical orientation or as that of
// the user interface. They differ in the landscapes, which name opposite turns.
enum class SimulatorOrientationConvention { device, interface };

struct SimulatorOrientationErrorCases {
  // unknown, faceUp and faceDown cannot be written.
  struct Unwritable {
    SimulatorDeviceOrientation orientation;
    bool operator==(const Unwritable&) const = default;
  };
  using Case = std::variant<Unwritable>;

  static std::string describe(const Case& value);
};

class SimulatorOrientationError : public CaseError<SimulatorOrientationErrorCases> {
 public:
  using CaseError::CaseError;
};

// The value text of the orientation picker's report ("portrait", "pud", "landscape-right",
// "landscape-left").
std::string orientationPickerValue(SimulatorHIDDeviceOrientation orientation);
// The orientation a Purple message carries for the given one under the convention: the device
// convention exchanges the landscapes.
SimulatorHIDDeviceOrientation purpleOrientation(SimulatorHIDDeviceOrientation orientation,
                                                SimulatorOrientationConvention convention);

}  // namespace vn
