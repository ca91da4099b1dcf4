/*
 * Implements the HID primitives on top of the Indigo builders and the legacy client. A touch is
 * first checked for being allowed, then scaled to the 0...1 range, built into a message and handed
 * to the client's queue; buttons and keys skip the scaling. Screen size, product family and the
 * suppression flag are fixed at creation, so later calls decide from those values alone. The send
 * methods are plain functions, not coroutines: refusals are thrown at the call itself, while
 * failures on the client's queue surface through the returned task.
 */
#include "VnSimulatorControl/HID/SimulatorIndigoHIDTransport.h"

#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransportSelection.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/cs/SimDeviceType.h"

namespace vn {

// Defined here only, which keeps construction behind make() although the constructor is public for
// make_shared.
struct SimulatorIndigoHIDTransport::Token {};

SimulatorIndigoHIDTransport::SimulatorIndigoHIDTransport(const Token&, std::shared_ptr<SimulatorIndigoHIDClient> client,
                                                         SimulatorIndigoHID indigo, vnp::cg::CGSize mainScreenSize,
                                                         float mainScreenScale, bool legacyInputSuppressed,
                                                         ProductFamily productFamily)
    : client_(std::move(client)),
      indigo_(std::move(indigo)),
      mainScreenSize_(mainScreenSize),
      mainScreenScale_(mainScreenScale),
      legacyInputSuppressed_(legacyInputSuppressed),
      productFamily_(productFamily) {}

std::shared_ptr<SimulatorIndigoHIDTransport> SimulatorIndigoHIDTransport::make(
    std::shared_ptr<SimulatorIndigoHIDClient> client, SimulatorIndigoHID indigo, vnp::cg::CGSize mainScreenSize,
    float mainScreenScale, bool legacyInputSuppressed, ProductFamily productFamily) {
  return std::make_shared<SimulatorIndigoHIDTransport>(Token{}, std::move(client), std::move(indigo), mainScreenSize,
                                                       mainScreenScale, legacyInputSuppressed, productFamily);
}

Task<std::shared_ptr<SimulatorIndigoHIDTransport>> SimulatorIndigoHIDTransport::create(
    std::shared_ptr<Simulator> simulator) {
  // The client and the builders come before the device type check, so a failure to load
  // SimulatorKit is reported ahead of a missing device type.
  auto client = SimulatorIndigoHIDClient::create(simulator->device());
  auto indigo = SimulatorIndigoHID::load();
  auto deviceType = simulator->device()->deviceType();
  if (!deviceType) throw SimulatorHIDError(SimulatorHIDError::DeviceTypeUnavailable{simulator->udid()});
  const auto size = deviceType->mainScreenSize();
  // The version threshold is read once here. At or above it the transport still comes up, but with
  // legacy input suppressed, which leaves the trackpad usable.
  co_return make(client, indigo, {size.width, size.height}, deviceType->mainScreenScale(),
                 DTUHIDThreshold::isMetByLoadedCoreSimulator(), simulator->productFamily());
}

void SimulatorIndigoHIDTransport::checkTouch(const std::optional<RoutedDisplay<DigitizerRoute>>& display) const {
  // The order decides which error is seen: an Apple TV with suppressed input reports unsupported
  // touch, not suppression. A display that was not explicitly selected passes, as does none at
  // all.
  if (!hasTouchscreen(productFamily_)) throw SimulatorHIDError(SimulatorHIDError::TouchUnsupportedOnAppleTV{});
  if (legacyInputSuppressed_) throw SimulatorHIDError(SimulatorHIDError::LegacyInputSuppressed{"Touch"});
  if (display && std::holds_alternative<RoutedDisplay<DigitizerRoute>::Selected>(display->value())) {
    throw SimulatorDisplayInteractionError(
        SimulatorDisplayInteractionError::UnsupportedCapability{"explicit display routing over Indigo"});
  }
}

vnp::cg::CGPoint SimulatorIndigoHIDTransport::normalised(
    vnp::cg::CGPoint point, const std::optional<RoutedDisplay<DigitizerRoute>>& display) const {
  // Without a display the main screen's size and scale apply, and that scale is already a float.
  if (!display) return normalisedPoint(point, display, mainScreenSize_, mainScreenScale_);
  // Indigo takes the display's scale as a 32-bit float.
  auto geometry = display->geometry();
  // The round trip drops the digits a float cannot hold: 3.0 stays as it is, while 2.6 becomes
  // about 2.5999999. Removing it would shift the normalised points slightly.
  geometry.scale = static_cast<double>(static_cast<float>(geometry.scale));
  // The adjusted geometry is wrapped as a sole legacy display because normalisedPoint takes a
  // routed display, not bare geometry.
  auto sole = RoutedDisplay<DigitizerRoute>::sole(SimulatorInteractionDisplay::legacy(geometry));
  return normalisedPoint(point, sole, mainScreenSize_, mainScreenScale_);
}

Task<void> SimulatorIndigoHIDTransport::sendTouch(SimulatorHIDDirection direction, double x, double y,
                                                  SimulatorHIDEdge edge,
                                                  std::optional<RoutedDisplay<DigitizerRoute>> display) {
  checkTouch(display);
  const auto point = normalised({x, y}, display);
  // The edge is turned back by the display's rotation to match; without a display there is no
  // rotation to undo and it goes out as given.
  const SimulatorHIDEdge sentEdge = display ? display->geometry().unrotatedEdge(edge) : edge;
  // The message is built during this call, so its timestamp is from now and not from when the
  // client's queue gets to it.
  return client_->send(indigo_.touchMessage(point, direction, sentEdge));
}

Task<void> SimulatorIndigoHIDTransport::sendTwoFingerTouch(SimulatorHIDDirection direction, vnp::cg::CGPoint finger1,
                                                           vnp::cg::CGPoint finger2,
                                                           std::optional<RoutedDisplay<DigitizerRoute>> display) {
  checkTouch(display);
  // Both fingers go through the same display, so they share one scale and rotation. No edge is
  // involved.
  const auto one = normalised(finger1, display);
  const auto two = normalised(finger2, display);
  return client_->send(indigo_.twoFingerMessage(one, two, direction));
}

Task<void> SimulatorIndigoHIDTransport::sendButton(SimulatorHIDDirection direction, SimulatorHIDButton button) {
  // There is no product family check here, unlike for touches, so Apple TV buttons are accepted
  // while legacy input is not suppressed.
  if (legacyInputSuppressed_) throw SimulatorHIDError(SimulatorHIDError::LegacyInputSuppressed{"Button"});
  return client_->send(indigo_.button(direction, button));
}

Task<void> SimulatorIndigoHIDTransport::sendKeyboard(SimulatorHIDDirection direction, std::uint32_t keyCode) {
  if (legacyInputSuppressed_) throw SimulatorHIDError(SimulatorHIDError::LegacyInputSuppressed{"Keyboard"});
  return client_->send(indigo_.keyboard(keyCode, direction));
}

Task<void> SimulatorIndigoHIDTransport::sendRemoteButton(SimulatorHIDDirection direction,
                                                         SimulatorHIDRemoteButton button) {
  // A remote button travels as a key press of its keyboard usage, so under suppression it is
  // refused with the "Keyboard" error.
  return sendKeyboard(direction, keyboardUsage(button));
}

Task<void> SimulatorIndigoHIDTransport::sendTrackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) {
  // Checks neither suppression nor product family. Adding the suppression test of the other
  // methods here would break the Apple TV trackpad that runs beside DTUHID.
  return client_->send(indigo_.trackpad(point, phase));
}

}  // namespace vn
