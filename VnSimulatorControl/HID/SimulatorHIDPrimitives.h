// The ordinary events both transports take: touches, two-finger touches, buttons, keys and remote
// buttons. Trackpad samples are not among them; they go through SimulatorHIDTransport.
#pragma once

#include <cstdint>
#include <optional>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/Display/RoutedDisplay.h"
#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"
#include "vnp/cg/Geometry.h"

namespace vn {

class SimulatorHIDPrimitives {
 public:
  virtual ~SimulatorHIDPrimitives() = default;

  // A point in points of the bound display, or of the main screen when `display` is absent.
  virtual Task<void> sendTouch(SimulatorHIDDirection direction, double x, double y, SimulatorHIDEdge edge,
                               std::optional<RoutedDisplay<DigitizerRoute>> display) = 0;
  virtual Task<void> sendTwoFingerTouch(SimulatorHIDDirection direction, vnp::cg::CGPoint finger1,
                                        vnp::cg::CGPoint finger2,
                                        std::optional<RoutedDisplay<DigitizerRoute>> display) = 0;
  virtual Task<void> sendButton(SimulatorHIDDirection direction, SimulatorHIDButton button) = 0;
  // keyCode is a HID keyboard usage.
  virtual Task<void> sendKeyboard(SimulatorHIDDirection direction, std::uint32_t keyCode) = 0;
  virtual Task<void> sendRemoteButton(SimulatorHIDDirection direction, SimulatorHIDRemoteButton button) = 0;
};

// The keyboard usage of a remote button, as both transports send it.
std::uint32_t keyboardUsage(SimulatorHIDRemoteButton button);

// A finite point normalised to 0...1 of the unrotated screen: through the bound display's geometry,
// else by the main screen's size and scale. A screen without area, or a point outside the bound
// display, is refused with SimulatorDisplayInteractionError::invalidPoint.
vnp::cg::CGPoint normalisedPoint(vnp::cg::CGPoint point, const std::optional<RoutedDisplay<DigitizerRoute>>& display,
                                 vnp::cg::CGSize mainScreenSize, double mainScreenScale);

}  // namespace vn
