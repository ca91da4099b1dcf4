/*
 * Words the failures of binding an interaction to a display and classifies them for callers. The
 * point messages are assembled from helpers that name the coordinates that are not finite, so the
 * same wording serves an out-of-bounds touch and a NaN one.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

#include <cmath>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {

namespace {

std::string pointText(vnp::cg::CGPoint point) {
  return "(" + doubleDescription(point.x) + ", " + doubleDescription(point.y) + ")";
}

}  // namespace

std::string SimulatorDisplayInteractionErrorCases::describe(const Case& value) {
  return std::visit(
      Overloaded{
          [](const UnsupportedCapability& c) { return "Simulator does not support " + c.capability; },
          [](const InactiveDisplay& c) { return "Display " + c.uniqueID + " is not the active integrated display"; },
          [](const MissingMapping& c) {
            return "Display " + c.uniqueID + " has no unique accessibility and touchscreen mapping";
          },
          [](const InvalidPoint& c) {
            // The middle phrase comes from invalidity(), whose two forms both end so that "the
            // display's point bounds" can follow.
            return "Touch point " + pointText(c.point) + " " + SimulatorDisplayInteractionError::invalidity(c.point) +
                   " the display's point bounds (" + doubleDescription(c.bounds.width) + " x " +
                   doubleDescription(c.bounds.height) + ")";
          },
          [](const NonFinitePoint& c) {
            return "Touch point " + pointText(c.point) + " is not a real position (" +
                   SimulatorDisplayInteractionError::nonFiniteAxes(c.point) + ")";
          },
      },
      value);
}

SimulatorDisplayInteractionError::~SimulatorDisplayInteractionError() = default;

std::string SimulatorDisplayInteractionError::nonFiniteAxes(vnp::cg::CGPoint point) {
  std::string text;
  // A finite coordinate adds nothing, so an empty result means that the whole point is finite.
  // With x NaN and y infinite the text becomes "x is NaN, y is infinite"; the sign of an infinity
  // is not shown.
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
  // No axis to name means the point is finite and so merely out of bounds.
  if (axes.empty()) return "is outside";
  return "is not a real position (" + axes + ") within";
}

SimulatorFailureKind SimulatorDisplayInteractionError::failureKind() const {
  // The capability phrase is carried into the failure kind. The other cases, including an inactive
  // display, count as plain failures.
  if (const auto* unsupported = std::get_if<UnsupportedCapability>(&value())) {
    return SimulatorFailureKind::unsupported(unsupported->capability);
  }
  return SimulatorFailureKind::failed();
}

}  // namespace vn
