#include "VnSimulatorControl/HID/SimulatorHIDPrimitives.h"

#include <cmath>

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
  return 0;
}

vnp::cg::CGPoint normalisedPoint(vnp::cg::CGPoint point, const std::optional<RoutedDisplay<DigitizerRoute>>& display,
                                 vnp::cg::CGSize mainScreenSize, double mainScreenScale) {
  vnp::cg::CGPoint normalised;
  vnp::cg::CGSize size = mainScreenSize;
  if (!display) {
    normalised = {point.x * mainScreenScale / mainScreenSize.width, point.y * mainScreenScale / mainScreenSize.height};
  } else {
    const SimulatorDisplayGeometry geometry = display->geometry();
    const vnp::cg::CGPoint unrotated = geometry.unrotatedPoint(point);
    const double width = vnp::cg::CGRectGetWidth(geometry.bounds);
    const double height = vnp::cg::CGRectGetHeight(geometry.bounds);
    size = {width / geometry.scale, height / geometry.scale};
    normalised = {unrotated.x * geometry.scale / width, unrotated.y * geometry.scale / height};
  }
  // A display (or main screen) with no area divides zero by zero.
  if (!std::isfinite(normalised.x) || !std::isfinite(normalised.y)) {
    throw SimulatorDisplayInteractionError::invalidPoint(point, size);
  }
  return normalised;
}

}  // namespace vn
