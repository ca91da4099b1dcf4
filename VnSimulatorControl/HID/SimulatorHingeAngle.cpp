/*
 * Validates a hinge angle during construction, so a SimulatorHingeAngle that exists holds a finite
 * value in range.
 */
#include "VnSimulatorControl/HID/SimulatorHingeAngle.h"

#include <cmath>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

namespace {

struct HingeErrorCases {
  struct InvalidAngle {};
  using Case = std::variant<InvalidAngle>;

  static std::string describe(const Case&) { return "Hinge angle must be finite and between 0 and 180 degrees"; }
};

class HingeError : public CaseError<HingeErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace

SimulatorHingeAngle::SimulatorHingeAngle(double degrees) : degrees_(degrees) {
  // NaN needs the finite test, since both range comparisons are false for it; exactly 0 and 180
  // are accepted.
  if (!std::isfinite(degrees) || degrees < 0 || degrees > 180) throw HingeError(HingeError::InvalidAngle{});
}

}  // namespace vn
