/*
 * Converts between a display as it is seen, rotated and in points, and its unrotated form, and
 * decides when two displays count as equally configured. Sizes derive from bounds, scale and
 * rotation; points and edges are mapped back by rules that must agree with each other for each
 * rotation.
 */
#include "VnSimulatorControl/Display/SimulatorDisplay.h"

#include <cmath>

#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

namespace vn {

using vnp::cg::CGRectGetHeight;
using vnp::cg::CGRectGetWidth;

CGSize SimulatorDisplayGeometry::unrotatedPointSize() const {
  return {CGRectGetWidth(bounds) / scale, CGRectGetHeight(bounds) / scale};
}

// The size as seen: bounds of 1200 by 800 at scale 2 give 600 by 400 upright and 400 by 600 after
// a quarter turn.
CGSize SimulatorDisplayGeometry::pointSize() const {
  const CGSize size = unrotatedPointSize();
  if (SimulatorDisplayRotations::isQuarterTurn(rotation)) return {size.height, size.width};
  return size;
}

CGSize SimulatorDisplayGeometry::surfacePixelSize() const {
  // std::round rounds halves away from zero.
  return {std::round(CGRectGetWidth(bounds)), std::round(CGRectGetHeight(bounds))};
}

// Takes a point in the rotated space of pointSize, borders included, and throws for a point
// outside it or one that is not finite.
CGPoint SimulatorDisplayGeometry::unrotatedPoint(CGPoint point) const {
  const CGSize size = pointSize();
  // A display without area has no valid point: mapping onto it would divide by its zero side.
  const bool valid = std::isfinite(point.x) && std::isfinite(point.y) && size.width > 0 && size.height > 0 &&
                     point.x >= 0 && point.x <= size.width && point.y >= 0 && point.y <= size.height;
  if (!valid) throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::InvalidPoint{point, size});
  const CGSize unrotated = unrotatedPointSize();
  const double w = unrotated.width;
  const double h = unrotated.height;
  // With an unrotated size of 600 by 400, the point (100, 50) becomes (50, 300) for clockwise,
  // (500, 350) for upside down and (550, 100) for counterclockwise.
  switch (rotation) {
    case SimulatorDisplayRotation::upright:
      return point;
    case SimulatorDisplayRotation::clockwise:
      return {point.y, h - point.x};
    case SimulatorDisplayRotation::upsideDown:
      return {w - point.x, h - point.y};
    case SimulatorDisplayRotation::counterclockwise:
      return {w - point.y, point.x};
  }
  return point;
}

SimulatorHIDEdge SimulatorDisplayGeometry::unrotatedEdge(SimulatorHIDEdge edge) const {
  // Returned early because the search below has no bound and ends only at one of the four listed
  // edges.
  if (edge == SimulatorHIDEdge::none) return edge;
  // Edges numbered clockwise from the top; each rotation moves them by a fixed number of steps.
  constexpr std::array<SimulatorHIDEdge, 4> clockwiseEdges{SimulatorHIDEdge::top, SimulatorHIDEdge::right,
                                                           SimulatorHIDEdge::bottom, SimulatorHIDEdge::left};
  // Indexed by the numeric value of the rotation, so the entries must follow the enum's order. A
  // step of 3 turns top into left, matching the clockwise case of unrotatedPoint, where y = 0
  // becomes x = 0.
  constexpr std::array<std::size_t, 4> steps{0, 3, 2, 1};
  std::size_t index = 0;
  while (clockwiseEdges[index] != edge) ++index;
  return clockwiseEdges[(index + steps[static_cast<std::size_t>(rotation)]) % 4];
}

// In the units of bounds, without dividing by the scale, with the sides swapped for a quarter
// turn.
CGSize SimulatorDisplay::size() const {
  if (SimulatorDisplayRotations::isQuarterTurn(rotation)) return {CGRectGetHeight(bounds), CGRectGetWidth(bounds)};
  return {CGRectGetWidth(bounds), CGRectGetHeight(bounds)};
}

// The tracker's generation depends on this list of fields: a change of activity or rotation alone
// already makes two displays differ.
bool SimulatorDisplay::hasSameConfiguration(const SimulatorDisplay& other) const {
  return uniqueID == other.uniqueID && activity == other.activity && isIntegrated == other.isIntegrated &&
         vnp::cg::CGRectEqualToRect(bounds, other.bounds) && scale == other.scale && rotation == other.rotation;
}

SimulatorDisplayGeometry SimulatorInteractionDisplay::geometry() const {
  if (const auto* identified = std::get_if<Identified>(&value_)) return identified->display.geometry();
  return std::get<Legacy>(value_).geometry;
}

bool SimulatorInteractionDisplay::hasSameConfiguration(const SimulatorInteractionDisplay& other) const {
  // An identified and a legacy display never match, and the check keeps the std::get calls on
  // other from throwing.
  if (value_.index() != other.value_.index()) return false;
  if (const auto* identified = std::get_if<Identified>(&value_)) {
    return identified->display.hasSameConfiguration(std::get<Identified>(other.value_).display);
  }
  return std::get<Legacy>(value_).geometry == std::get<Legacy>(other.value_).geometry;
}

}  // namespace vn
