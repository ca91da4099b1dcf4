#include "VnSimulatorControl/HID/SimulatorHingeAngle.h"

#include <cmath>

#include "VnControlCore/Errors/Error.h"

namespace vn {

namespace {

class HingeError : public Error {
 public:
  HingeError() : Error("Hinge angle must be finite and between 0 and 180 degrees") {}
};

}  // namespace

SimulatorHingeAngle::SimulatorHingeAngle(double degrees) : degrees_(degrees) {
  if (!std::isfinite(degrees) || degrees < 0 || degrees > 180) throw HingeError();
}

}  // namespace vn
