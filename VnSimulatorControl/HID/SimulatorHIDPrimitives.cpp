/*
 * Maps remote buttons to keyboard usages and turns touch points into fractions of the unrotated
 * screen.
 */
#include "VnSimulatorControl/HID/SimulatorHIDPrimitives.h"

#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"

namespace vn {

std::uint32_t keyboardUsage(SimulatorHIDRemoteButton button) {
  switch (button) {
    case SimulatorHIDRemoteButton::up:
      return 0x52;
    case SimulatorHIDRemoteButton::down:
      return 0x51;
    case SimulatorHIDRemoteButton::left:
      return 0x50;
    case SimulatorHIDRemoteButton::right:
      return 0x4F;
    case SimulatorHIDRemoteButton::select:
      return 0x28;
    case SimulatorHIDRemoteButton::menu:
      return 0x29;
  }
  // Reached only by a value outside the listed enumerators.
  return 0;
}

vnp::cg::CGPoint normalisedPoint(vnp::cg::CGPoint point, const std::optional<RoutedDisplay<DigitizerRoute>>& display,
                                 vnp::cg::CGSize mainScreenSize, double mainScreenScale) {
  if (!display) {
    // Dividing by a main screen without area would send no real position.
    if (!(mainScreenSize.width > 0 && mainScreenSize.height > 0 && mainScreenScale > 0)) {
      throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::InvalidPoint{point, mainScreenSize});
    }
    // The scale turns points into the units of the screen size. With a size of 1170 by 2532 and
    // scale 3, the point (195, 844) gives (0.5, 1).
    return {point.x * mainScreenScale / mainScreenSize.width, point.y * mainScreenScale / mainScreenSize.height};
  }
  // The geometry refuses a display without area and a point outside it.
  const SimulatorDisplayGeometry geometry = display->geometry();
  // Rotation is undone first, because the width and height below belong to the unrotated screen.
  const vnp::cg::CGPoint unrotated = geometry.unrotatedPoint(point);
  const double width = vnp::cg::CGRectGetWidth(geometry.bounds);
  const double height = vnp::cg::CGRectGetHeight(geometry.bounds);
  return {unrotated.x * geometry.scale / width, unrotated.y * geometry.scale / height};
}

}  // namespace vn
