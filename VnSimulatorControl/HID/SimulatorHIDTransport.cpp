/*
 * Chooses between the Indigo and DTUHID transports and routes each event to the one that can take
 * it. Negotiation builds a value holding one or both, and deliver then turns an event into a
 * single task. Ordinary events prefer DTUHID when it is present, while trackpad samples need
 * Indigo. Flushing concerns DTUHID alone and acknowledgement Indigo alone, so each completes at
 * once when its transport is absent.
 */
#include "VnSimulatorControl/HID/SimulatorHIDTransport.h"

#include <cmath>

#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransportSelection.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

namespace {

// Indigo beside DTUHID, for the Apple TV trackpad; a failure leaves DTUHID alone.
Task<std::shared_ptr<SimulatorIndigoHIDTransport>> indigoAlongsideDTUHID(std::shared_ptr<Simulator> simulator) {
  if (simulator->productFamily() != ProductFamily::appleTV) co_return nullptr;
  std::shared_ptr<SimulatorIndigoHIDTransport> indigo;
  try {
    indigo = co_await SimulatorIndigoHIDTransport::create(simulator);
  } catch (...) {
    // Cancellation must still stop the negotiation. Other errors are swallowed, and the null
    // result tells the caller to go on without the trackpad.
    if (isCancellation(std::current_exception())) throw;
  }
  co_return indigo;
}

// DTUHID is required here and Indigo optional: a failed connect throws before Indigo is tried.
Task<SimulatorHIDTransport> dtuhidFor(std::shared_ptr<Simulator> simulator) {
  auto digitizer = co_await SimulatorDigitizerHIDTransport::connect(simulator);
  auto indigo = co_await indigoAlongsideDTUHID(simulator);
  co_return indigo ? SimulatorHIDTransport::mixed(digitizer, indigo) : SimulatorHIDTransport::dtuhid(digitizer);
}

// A finished task for the plain functions below, which must return one even when there is nothing
// to do.
Task<void> nothing() { co_return; }

// NaN and negative delays are none; an infinite one is refused by the conversion.
Task<void> pause(double seconds) {
  co_await sleepFor(durationFromSeconds(std::isnan(seconds) || seconds < 0 ? 0 : seconds));
}

// The arguments are taken by value because the coroutine outlives the call that made it. Events go
// strictly one after another, so a delay holds back those behind it, and a throw leaves the rest
// unsent.
Task<void> deliverEach(SimulatorHIDTransport transport, std::vector<SimulatorHIDEvent> events,
                       std::optional<RoutedDisplay<DigitizerRoute>> display) {
  for (auto& event : events) co_await transport.deliver(std::move(event), display);
}

void logNegotiated(SimulatorHIDTransportType type) {
  ControlCoreGlobalConfiguration::defaultLogger()->log("Negotiated the " + std::string(name(type)) + " HID transport");
}

}  // namespace

std::string_view name(SimulatorHIDTransportType type) {
  return type == SimulatorHIDTransportType::indigo ? "indigo" : "dtuhid";
}

SimulatorHIDTransport SimulatorHIDTransport::indigo(std::shared_ptr<SimulatorIndigoHIDTransport> indigo) {
  return {Kind::indigo, nullptr, std::move(indigo)};
}
SimulatorHIDTransport SimulatorHIDTransport::dtuhid(std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid) {
  return {Kind::dtuhid, std::move(dtuhid), nullptr};
}
SimulatorHIDTransport SimulatorHIDTransport::mixed(std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid,
                                                   std::shared_ptr<SimulatorIndigoHIDTransport> indigo) {
  return {Kind::mixed, std::move(dtuhid), std::move(indigo)};
}

Task<SimulatorHIDTransport> SimulatorHIDTransport::negotiate(std::shared_ptr<Simulator> simulator,
                                                             std::optional<SimulatorHIDTransportType> requested) {
  const bool thresholdMet = DTUHIDThreshold::isMetByLoadedCoreSimulator();
  // An explicit request wins over the threshold and is not logged, since nothing was negotiated.
  if (requested == SimulatorHIDTransportType::indigo) {
    auto indigo = co_await SimulatorIndigoHIDTransport::create(simulator);
    co_return SimulatorHIDTransport::indigo(indigo);
  }
  if (requested == SimulatorHIDTransportType::dtuhid) co_return co_await dtuhidFor(simulator);
  // There is no falling back: with the threshold met, a failed DTUHID connection is thrown to the
  // caller instead of leading to Indigo.
  if (thresholdMet) {
    auto transport = co_await dtuhidFor(simulator);
    logNegotiated(SimulatorHIDTransportType::dtuhid);
    co_return transport;
  }
  auto indigo = co_await SimulatorIndigoHIDTransport::create(simulator);
  logNegotiated(SimulatorHIDTransportType::indigo);
  co_return SimulatorHIDTransport::indigo(indigo);
}

// In a mixed transport this picks DTUHID, which leaves Indigo only the trackpad there. At least
// one pointer must be set, as the second is dereferenced unchecked.
SimulatorHIDPrimitives& SimulatorHIDTransport::primitives() const {
  if (dtuhid_) return *dtuhid_;
  return *indigo_;
}

// Builds the task without being a coroutine, so the event is gone by the time the task is awaited.
// The primitives and helpers shown here therefore take their arguments by value, and a new branch
// must not let its task keep a reference to the event.
Task<void> SimulatorHIDTransport::deliver(SimulatorHIDEvent event,
                                          std::optional<RoutedDisplay<DigitizerRoute>> display) const {
  using E = SimulatorHIDEvent;
  SimulatorHIDPrimitives& to = primitives();
  return std::visit(
      Overloaded{
          [&](const E::Touch& touch) { return to.sendTouch(touch.direction, touch.x, touch.y, touch.edge, display); },
          [&](const E::Button& button) { return to.sendButton(button.direction, button.button); },
          [&](const E::RemoteButton& remote) { return to.sendRemoteButton(remote.direction, remote.button); },
          [&](const E::Keyboard& key) { return to.sendKeyboard(key.direction, key.keyCode); },
          [&](const E::TwoFingerTouch& two) {
            return to.sendTwoFingerTouch(two.direction, two.finger1, two.finger2, display);
          },
          [&](const E::Trackpad& trackpad) { return sendTrackpad(trackpad.point, trackpad.phase); },
          [&](const E::Delay& delay) { return pause(delay.seconds); },
          [&](const E::Composite& composite) { return deliverEach(*this, composite.events, display); },
      },
      event.value());
}

Task<void> SimulatorHIDTransport::flush() const {
  if (!dtuhid_) return nothing();
  return dtuhid_->flush();
}

Task<void> SimulatorHIDTransport::acknowledged() const {
  if (!indigo_) return nothing();
  return indigo_->acknowledged();
}

Task<void> SimulatorHIDTransport::sendTrackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) const {
  // Thrown by the call itself, before there is a task to await. Inside a composite it surfaces
  // when deliverEach reaches that event, after the earlier ones were sent.
  if (!indigo_) {
    throw SimulatorHIDError(SimulatorHIDError::NotImplementedOnDTUHIDTransport{
        "trackpad pan \u2014 the tvOS Siri Remote trackpad is not exposed by dtuhidd"});
  }
  return indigo_->sendTrackpad(point, phase);
}

}  // namespace vn
