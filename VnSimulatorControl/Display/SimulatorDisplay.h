// The displays of one simulator as its display report gives them, and the geometry of one display:
// unrotated pixel bounds, point scale and the rotation the user sees, with the conversions from the
// user's rotated point frame back to the unrotated frame of the framebuffer and the digitizer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "VnControlCore/Text/TextSet.h"
#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"
#include "vnp/cg/Geometry.h"

namespace vn {

using vnp::cg::CGPoint;
using vnp::cg::CGRect;
using vnp::cg::CGSize;

enum class SimulatorDisplayActivity { active, inactive, unknown };

// Texts through rawValue(): "rot0", "rot90", "rot180", "rot270" (exact match only).
enum class SimulatorDisplayRotation { upright, clockwise, upsideDown, counterclockwise };

template <>
struct TextSet<SimulatorDisplayRotation> {
  static constexpr std::array<std::string_view, 4> texts{"rot0", "rot90", "rot180", "rot270"};
};

struct SimulatorDisplayRotations {
  static constexpr bool isQuarterTurn(SimulatorDisplayRotation rotation) {
    return rotation == SimulatorDisplayRotation::clockwise || rotation == SimulatorDisplayRotation::counterclockwise;
  }
  // In the EXIF numbering, to turn captured frames upright: 1, 6, 3, 8.
  static constexpr std::int32_t exifOrientation(SimulatorDisplayRotation rotation) {
    constexpr std::array<std::int32_t, 4> numbers{1, 6, 3, 8};
    return numbers[static_cast<std::size_t>(rotation)];
  }
};

// Sizes are taken through CGRectGetWidth/CGRectGetHeight of the bounds; W and H below are those
// divided by the scale, the unrotated size in points.
struct SimulatorDisplayGeometry {
  CGRect bounds;
  double scale = 1;
  SimulatorDisplayRotation rotation = SimulatorDisplayRotation::upright;

  // (W, H), or (H, W) under a quarter turn: what the user sees.
  CGSize pointSize() const;
  CGSize unrotatedPointSize() const;
  // The pixel size of the display's surface: the bounds' size rounded half away from zero, not
  // rotated.
  CGSize surfacePixelSize() const;
  // A point of the user's rotated point frame in the unrotated point frame. Fails with
  // SimulatorDisplayInteractionError::invalidPoint for a point that is not finite or lies outside
  // 0...pointSize (both ends included), and for every point of a display with no area.
  CGPoint unrotatedPoint(CGPoint point) const;
  // A swipe's starting edge, named in the rotated frame, in the unrotated frame.
  SimulatorHIDEdge unrotatedEdge(SimulatorHIDEdge edge) const;

  bool operator==(const SimulatorDisplayGeometry& other) const {
    return vnp::cg::CGRectEqualToRect(bounds, other.bounds) && scale == other.scale && rotation == other.rotation;
  }
};

struct SimulatorDisplay {
  // 1 to 1024 UTF-8 bytes, unique within one report.
  std::string uniqueID;
  std::string name;
  SimulatorDisplayActivity activity = SimulatorDisplayActivity::unknown;
  bool isPrimary = false;
  // The device's own screen.
  bool isIntegrated = false;
  // Unrotated, in pixels.
  CGRect bounds;
  // Pixels per point.
  double scale = 1;
  SimulatorDisplayRotation rotation = SimulatorDisplayRotation::upright;

  bool isActive() const { return activity == SimulatorDisplayActivity::active; }
  SimulatorDisplayGeometry geometry() const { return {bounds, scale, rotation}; }
  // The pixel size as seen after rotation.
  CGSize size() const;
  // Equal in everything that interactions bind to: all but the name and the primary flag.
  bool hasSameConfiguration(const SimulatorDisplay& other) const;

  bool operator==(const SimulatorDisplay& other) const {
    return hasSameConfiguration(other) && name == other.name && isPrimary == other.isPrimary;
  }
};

// The display a HID or screenshot operation binds to.
class SimulatorInteractionDisplay {
 public:
  // CoreDevice names the display.
  struct Identified {
    SimulatorDisplay display;
    bool operator==(const Identified&) const = default;
  };
  // Only the geometry of an unnamed integrated display is known.
  struct Legacy {
    SimulatorDisplayGeometry geometry;
    bool operator==(const Legacy&) const = default;
  };
  using Case = std::variant<Identified, Legacy>;

  static SimulatorInteractionDisplay identified(SimulatorDisplay display) {
    return SimulatorInteractionDisplay(Identified{std::move(display)});
  }
  static SimulatorInteractionDisplay legacy(SimulatorDisplayGeometry geometry) {
    return SimulatorInteractionDisplay(Legacy{geometry});
  }

  const Case& value() const { return value_; }
  // The display's geometry, whichever case.
  SimulatorDisplayGeometry geometry() const;
  // Never across cases; identified displays as SimulatorDisplay does; legacy geometries by bounds,
  // scale and rotation.
  bool hasSameConfiguration(const SimulatorInteractionDisplay& other) const;
  bool operator==(const SimulatorInteractionDisplay&) const = default;

 private:
  explicit SimulatorInteractionDisplay(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
