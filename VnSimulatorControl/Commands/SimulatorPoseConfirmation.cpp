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

SimulatorPoseConfirmationError::SimulatorPoseConfirmationError(Case value)
    : Error(std::visit(
          [](const NotReached& c) {
            return "Simulator did not reach " + c.target.description() + "; last read " + c.last.description();
          },
          value)),
      value_(std::move(value)) {}

SimulatorPoseConfirmationError::~SimulatorPoseConfirmationError() = default;

SimulatorPoseConfirmationError SimulatorPoseConfirmationError::notReached(SimulatorPose target, SimulatorPose last) {
  return SimulatorPoseConfirmationError(NotReached{std::move(target), std::move(last)});
}

}  // namespace vn
