/*
 * Turns touches, buttons and keys into DTUHID messages and writes them over one connection. The
 * public send methods wrap a static coroutine in isolated, so the work runs on the actor, whose
 * queue is the channel's own. Touches are first converted to normalised points using the main
 * screen's size and scale, then given an event type by a contact tracker, the only state that
 * changes between calls. Buttons and keys carry no such state and go out as plain up or down
 * messages.
 */
#include "VnSimulatorControl/HID/SimulatorDigitizerHIDTransport.h"

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "vnbase/trace/HopTrace.h"
#include "vnp/cs/SimDeviceType.h"

namespace vn {

namespace {

HIDButtonState stateOf(SimulatorHIDDirection direction) {
  return direction == SimulatorHIDDirection::down ? HIDButtonState::down : HIDButtonState::up;
}

// The consumer-page usage of a button; Apple Pay has none.
std::uint64_t consumerUsage(SimulatorHIDButton button) {
  // Lock and side button share usage 0x30, so the service receives the same message for either.
  // Without a default case, the compiler can warn when a new button is missing here.
  switch (button) {
    case SimulatorHIDButton::applePay:
      throw SimulatorHIDError(SimulatorHIDError::NotImplementedOnDTUHIDTransport{
          "sendButton(.applePay) \u2014 Apple Pay is a double side-button press, not a single HID usage; send two "
          ".sideButton presses instead"});
    case SimulatorHIDButton::homeButton:
      return 0x40;
    case SimulatorHIDButton::lock:
      return 0x30;
    case SimulatorHIDButton::sideButton:
      return 0x30;
    case SimulatorHIDButton::siri:
      return 0xCF;
    case SimulatorHIDButton::playPause:
      return 0xCD;
    case SimulatorHIDButton::volumeUp:
      return 0xE9;
    case SimulatorHIDButton::volumeDown:
      return 0xEA;
    case SimulatorHIDButton::eject:
      return 0xB8;
  }
  // Reached only by a value outside the enumerators.
  return 0;
}

// Target 0 stands for both no display and a route other than Selected; only a selected display
// sends its own id.
std::uint64_t targetOf(const std::optional<RoutedDisplay<DigitizerRoute>>& display) {
  if (!display) return 0;
  if (const auto* selected = std::get_if<RoutedDisplay<DigitizerRoute>::Selected>(&display->value())) {
    return selected->id;
  }
  return 0;
}

}  // namespace

struct SimulatorDigitizerHIDTransport::Token {};

// The Actor base is initialised before the members, so the queue is read from connection before
// connection_ moves it away. Swapping these would read a null pointer.
SimulatorDigitizerHIDTransport::SimulatorDigitizerHIDTransport(const Token&,
                                                               std::shared_ptr<SimulatorDTUHIDConnection> connection,
                                                               vnp::cg::CGSize mainScreenSize, float mainScreenScale,
                                                               ProductFamily productFamily)
    // The channel's replies and write outcomes land on the strand the transport's operations wait on.
    : Actor(connection->channel()->queue()),
      connection_(std::move(connection)),
      mainScreenSize_(mainScreenSize),
      mainScreenScale_(mainScreenScale),
      productFamily_(productFamily) {}

std::shared_ptr<SimulatorDigitizerHIDTransport> SimulatorDigitizerHIDTransport::create(
    std::shared_ptr<SimulatorDTUHIDConnection> connection, vnp::cg::CGSize mainScreenSize, float mainScreenScale,
    ProductFamily productFamily) {
  return std::make_shared<SimulatorDigitizerHIDTransport>(Token{}, std::move(connection), mainScreenSize,
                                                          mainScreenScale, productFamily);
}

Task<std::shared_ptr<SimulatorDigitizerHIDTransport>> SimulatorDigitizerHIDTransport::connect(
    std::shared_ptr<Simulator> simulator) {
  auto deviceType = simulator->device()->deviceType();
  // Checked before connecting, so a device without a type costs no connection attempts and leaves
  // no channel open.
  if (!deviceType) throw SimulatorHIDError(SimulatorHIDError::DeviceTypeUnavailable{simulator->udid()});
  auto connection = co_await SimulatorDTUHIDConnection::connect(
      SimulatorXPCConnector::simulator(*simulator), kServiceName, continuousClock(), simulator->hidQueueTarget());
  const auto size = deviceType->mainScreenSize();
  co_return create(connection, {size.width, size.height}, deviceType->mainScreenScale(), simulator->productFamily());
}

template <class Payload>
Task<void> SimulatorDigitizerHIDTransport::writeOn(Self self, std::string messageType, Payload payload) {
  // The two hops bracket the write; a write that throws records the first and not the second. The
  // message type and payload are taken by value because the coroutine frame must own them until
  // the write ends.
  vnbase::trace::traceHop(vnbase::trace::Hop::transportWrite);
  co_await self->connection_->write(messageType, payload);
  vnbase::trace::traceHop(vnbase::trace::Hop::transportWritten);
}

// Passing shared_from_this() by value keeps the transport alive while the touch waits its turn,
// even if the caller drops its own reference.
Task<void> SimulatorDigitizerHIDTransport::sendTouch(SimulatorHIDDirection direction, double x, double y,
                                                     SimulatorHIDEdge edge,
                                                     std::optional<RoutedDisplay<DigitizerRoute>> display) {
  return isolated(touchOn(shared_from_this(), direction, x, y, edge, std::move(display)));
}

Task<void> SimulatorDigitizerHIDTransport::touchOn(Self self, SimulatorHIDDirection direction, double x, double y,
                                                   SimulatorHIDEdge edge,
                                                   std::optional<RoutedDisplay<DigitizerRoute>> display) {
  if (!hasTouchscreen(self->productFamily_)) throw SimulatorHIDError(SimulatorHIDError::TouchUnsupportedOnAppleTV{});
  const auto point = normalisedPoint({x, y}, display, self->mainScreenSize_, self->mainScreenScale_);
  // Advanced after the family check and the point conversion, so a throw from either leaves the
  // contact unchanged. Down, down, up gives start, position, end.
  const DigitizerEventType eventType = self->contact_.advance(direction);
  // With a display, the edge is turned back through the display's geometry; without one it is sent
  // as given.
  const SimulatorHIDEdge sentEdge = display ? display->geometry().unrotatedEdge(edge) : edge;
  // The empty second point makes this a one-finger event; twoFingerOn fills it.
  IndigoDigitizerEvent event{{point.x, point.y},
                             std::nullopt,
                             eventType,
                             static_cast<std::uint64_t>(SimulatorHIDEdges::rawValue(sentEdge)),
                             targetOf(display)};
  co_await writeOn(self, "IndigoDigitizerEvent", event);
}

Task<void> SimulatorDigitizerHIDTransport::sendTwoFingerTouch(SimulatorHIDDirection direction, vnp::cg::CGPoint finger1,
                                                              vnp::cg::CGPoint finger2,
                                                              std::optional<RoutedDisplay<DigitizerRoute>> display) {
  return isolated(twoFingerOn(shared_from_this(), direction, finger1, finger2, std::move(display)));
}

Task<void> SimulatorDigitizerHIDTransport::twoFingerOn(Self self, SimulatorHIDDirection direction,
                                                       vnp::cg::CGPoint finger1, vnp::cg::CGPoint finger2,
                                                       std::optional<RoutedDisplay<DigitizerRoute>> display) {
  if (!hasTouchscreen(self->productFamily_)) throw SimulatorHIDError(SimulatorHIDError::TouchUnsupportedOnAppleTV{});
  const auto one = normalisedPoint(finger1, display, self->mainScreenSize_, self->mainScreenScale_);
  const auto two = normalisedPoint(finger2, display, self->mainScreenSize_, self->mainScreenScale_);
  // A tracker of its own keeps the gestures apart: a first two-finger down is a start even while a
  // single touch is active. Both fingers share one event type, so they start, move and end
  // together.
  const DigitizerEventType eventType = self->twoFingerContact_.advance(direction);
  // The edge is always 0 here, since a two-finger touch takes no edge from the caller.
  IndigoDigitizerEvent event{{one.x, one.y}, DigitizerPoint{two.x, two.y}, eventType, 0, targetOf(display)};
  co_await writeOn(self, "IndigoDigitizerEvent", event);
}

Task<void> SimulatorDigitizerHIDTransport::sendButton(SimulatorHIDDirection direction, SimulatorHIDButton button) {
  // Looked up before anything is handed to the actor, so Apple Pay throws straight from this call
  // and no message is queued. Volume up pressed becomes {12, 0xE9, down}.
  const std::uint64_t usage = consumerUsage(button);
  return isolated(writeOn(shared_from_this(), "IndigoButtonEvent", IndigoButtonEvent{12, usage, stateOf(direction)}));
}

// The key code is passed on unchanged as the usage. Keys and buttons skip the touchscreen check,
// so they also work for product families without one.
Task<void> SimulatorDigitizerHIDTransport::sendKeyboard(SimulatorHIDDirection direction, std::uint32_t keyCode) {
  return isolated(
      writeOn(shared_from_this(), "IndigoKeyboardButtonEvent", IndigoKeyboardButtonEvent{keyCode, stateOf(direction)}));
}

Task<void> SimulatorDigitizerHIDTransport::sendRemoteButton(SimulatorHIDDirection direction,
                                                            SimulatorHIDRemoteButton button) {
  // Remote buttons travel as keyboard keys, so they share the path and message type of
  // sendKeyboard.
  return sendKeyboard(direction, keyboardUsage(button));
}

}  // namespace vn
