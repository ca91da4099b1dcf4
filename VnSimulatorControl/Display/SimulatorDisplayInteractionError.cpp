#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

#include <cmath>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

namespace {

std::string pointText(vnp::cg::CGPoint point) {
  return "(" + doubleDescription(point.x) + ", " + doubleDescription(point.y) + ")";
}

std::string caseText(const SimulatorDisplayInteractionError::Case& value) {
  using E = SimulatorDisplayInteractionError;
  return std::visit(
      Overloaded{
          [](const E::UnsupportedCapability& c) { return "Simulator does not support " + c.capability; },
          [](const E::InactiveDisplay& c) { return "Display " + c.uniqueID + " is not the active integrated display"; },
          [](const E::MissingMapping& c) {
            return "Display " + c.uniqueID + " has no unique accessibility and touchscreen mapping";
          },
          [](const E::InvalidPoint& c) {
            return "Touch point " + pointText(c.point) + " " + E::invalidity(c.point) +
                   " the display's point bounds (" + doubleDescription(c.bounds.width) + " x " +
                   doubleDescription(c.bounds.height) + ")";
          },
          [](const E::NonFinitePoint& c) {
            return "Touch point " + pointText(c.point) + " is not a real position (" + E::nonFiniteAxes(c.point) + ")";
          },
      },
      value);
}

}  // namespace

SimulatorDisplayInteractionError::SimulatorDisplayInteractionError(Case value)
    : Error(caseText(value)), value_(std::move(value)) {}

SimulatorDisplayInteractionError::~SimulatorDisplayInteractionError() = default;

SimulatorDisplayInteractionError SimulatorDisplayInteractionError::unsupportedCapability(std::string capability) {
  return SimulatorDisplayInteractionError(UnsupportedCapability{std::move(capability)});
}

SimulatorDisplayInteractionError SimulatorDisplayInteractionError::inactiveDisplay(std::string uniqueID) {
  return SimulatorDisplayInteractionError(InactiveDisplay{std::move(uniqueID)});
}

SimulatorDisplayInteractionError SimulatorDisplayInteractionError::missingMapping(std::string uniqueID) {
  return SimulatorDisplayInteractionError(MissingMapping{std::move(uniqueID)});
}

SimulatorDisplayInteractionError SimulatorDisplayInteractionError::invalidPoint(vnp::cg::CGPoint point,
                                                                                vnp::cg::CGSize bounds) {
  return SimulatorDisplayInteractionError(InvalidPoint{point, bounds});
}

SimulatorDisplayInteractionError SimulatorDisplayInteractionError::nonFinitePoint(vnp::cg::CGPoint point) {
  return SimulatorDisplayInteractionError(NonFinitePoint{point});
}

std::string SimulatorDisplayInteractionError::nonFiniteAxes(vnp::cg::CGPoint point) {
  std::string text;
  auto add = [&](const char* axis, double value) {
    if (std::isfinite(value)) return;
    if (!text.empty()) text += ", ";
    text += std::string(axis) + (std::isinf(value) ? " is infinite" : " is NaN");
  };
  add("x", point.x);
  add("y", point.y);
  return text;
}

std::string SimulatorDisplayInteractionError::invalidity(vnp::cg::CGPoint point) {
  const std::string axes = nonFiniteAxes(point);
  if (axes.empty()) return "is outside";
  return "is not a real position (" + axes + ") within";
}

SimulatorFailureKind SimulatorDisplayInteractionError::failureKind() const {
  if (const auto* unsupported = std::get_if<UnsupportedCapability>(&value_)) {
    return SimulatorFailureKind::unsupported(unsupported->capability);
  }
  return SimulatorFailureKind::failed();
}

}  // namespace vn
