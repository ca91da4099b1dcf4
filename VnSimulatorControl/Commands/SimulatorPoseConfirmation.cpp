/*
 * Words a pose and the failure to reach one, whose message joins the descriptions of the target
 * and of the last pose read.
 */
#include "VnSimulatorControl/Commands/SimulatorPoseConfirmation.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

std::string SimulatorPose::description() const {
  return std::visit(
      Overloaded{
          [](const Hinge& c) { return "hinge at " + doubleDescription(c.angle.degrees()) + " degrees"; },
          [](const Orientation& c) { return "device orientation " + std::string(rawValue(c.orientation)); },
      },
      value_);
}

std::string SimulatorPoseConfirmationErrorCases::describe(const Case& value) {
  // A case added to the variant would not compile until it is handled here.
  return std::visit(
      [](const NotReached& c) {
        return "Simulator did not reach " + c.target.description() + "; last read " + c.last.description();
      },
      value);
}

}  // namespace vn
