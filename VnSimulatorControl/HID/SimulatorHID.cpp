#include "VnSimulatorControl/HID/SimulatorHID.h"

#include <asio/this_coro.hpp>
#include <cmath>

#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

namespace {

// The connection's own sink: logs each event through the sender's logger, then delivers it.
class LoggingSink final : public SimulatorHIDOperationSink {
 public:
  LoggingSink(std::shared_ptr<SimulatorHID> hid, Logger logger, SimulatorHIDEventLogging logging)
      : hid_(std::move(hid)), logger_(std::move(logger)), logging_(logging) {}

  Task<void> deliver(SimulatorHIDEvent event, std::optional<RoutedDisplay<DigitizerRoute>> display) override {
    if (const auto* delay = event.as<SimulatorHIDEvent::Delay>()) {
      logger_->log("Delay " + doubleDescription(delay->seconds) + "s");
    } else {
      logger_->log("Sending " + event.logDescription(logging_));
    }
    return hid_->deliver(std::move(event), std::move(display));
  }

  Task<void> flush() override {
    if (const auto& digitizer = hid_->transport().digitizer()) return digitizer->flush();
    return nothing();
  }

 private:
  static Task<void> nothing() { co_return; }

  std::shared_ptr<SimulatorHID> hid_;
  Logger logger_;
  SimulatorHIDEventLogging logging_;
};

Task<std::optional<SimulatorHIDEvent>> next(std::shared_ptr<std::optional<SimulatorHIDEvent>> remaining) {
  std::optional<SimulatorHIDEvent> event = std::move(*remaining);
  remaining->reset();
  co_return event;
}

// One event once, then the end.
SimulatorHID::EventSource single(SimulatorHIDEvent event) {
  auto remaining = std::make_shared<std::optional<SimulatorHIDEvent>>(std::move(event));
  return [remaining]() -> Task<std::optional<SimulatorHIDEvent>> { return next(remaining); };
}

}  // namespace

struct SimulatorHID::Token {};

SimulatorHID::SimulatorHID(const Token&, SimulatorHIDTransport transport,
                           std::shared_ptr<SimulatorHIDOperationLease> operationLease,
                           std::shared_ptr<DisplayCommands> displays, SimulatorHIDEventLogging logging)
    : transport_(std::move(transport)),
      operationLease_(std::move(operationLease)),
      displays_(std::move(displays)),
      logging_(logging) {}

std::shared_ptr<SimulatorHID> SimulatorHID::make(SimulatorHIDTransport transport,
                                                 std::shared_ptr<SimulatorHIDOperationLease> operationLease,
                                                 std::shared_ptr<DisplayCommands> displays,
                                                 SimulatorHIDEventLogging logging) {
  return std::make_shared<SimulatorHID>(Token{}, std::move(transport), std::move(operationLease), std::move(displays),
                                        logging);
}

Task<std::shared_ptr<SimulatorHID>> SimulatorHID::create(std::shared_ptr<Simulator> simulator,
                                                         std::optional<SimulatorHIDTransportType> transport) {
  SimulatorHIDTransport negotiated = co_await SimulatorHIDTransport::negotiate(simulator, transport);
  co_return make(negotiated, hidOperationLease(*simulator), simulator->displays(), simulator->hidEventLogging());
}

std::shared_ptr<SimulatorHIDOperationLease> hidOperationLease(const Simulator& simulator) {
  return simulator.commandCache().resolve<std::shared_ptr<SimulatorHIDOperationLease>>(
      [] { return SimulatorHIDOperationLease::create(); });
}

Task<void> SimulatorHID::send(SimulatorHIDEvent event, Logger logger, SimulatorHIDDrain drain,
                              DisplaySelection selection) {
  auto self = shared_from_this();
  return operationLease_->withLease(drive(self, single(std::move(event)), std::move(logger),
                                          drain == SimulatorHIDDrain::perEvent, std::move(selection)));
}

Task<void> SimulatorHID::send(EventSource events, Logger logger, DisplaySelection selection) {
  return operationLease_->withLease(
      drive(shared_from_this(), std::move(events), std::move(logger), true, std::move(selection)));
}

Task<void> SimulatorHID::drive(Self self, EventSource events, Logger logger, bool flushing,
                               DisplaySelection selection) {
  auto sink = std::make_shared<LoggingSink>(self, logger, self->logging_);
  auto operation = SimulatorHIDOperation::create(self->displays_, std::move(selection), sink);
  std::exception_ptr failure;
  try {
    while (true) {
      std::optional<SimulatorHIDEvent> event = co_await events();
      if (!event) break;
      const auto deliveries = co_await operation->send(*event);
      for (const auto& delivery : deliveries) {
        const auto* clamped = std::get_if<SimulatorHIDDelivery::Clamped>(&delivery.value);
        if (!clamped) continue;
        logger->log("Clamped " + clamped->requested.logDescription(self->logging_) + " to " +
                    clamped->delivered.logDescription(self->logging_) + " within the display's point bounds (" +
                    doubleDescription(clamped->bounds.width) + " x " + doubleDescription(clamped->bounds.height) + ")");
      }
    }
    co_await operation->finish(flushing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    co_await self->transport_.acknowledged();
    co_return;
  }
  const auto errors = co_await operation->cleanup();
  for (const auto& error : errors) logger->log("HID cleanup failed: " + printedForm(error));
  try {
    co_await self->transport_.acknowledged();
  } catch (...) {
    // The operation's own error is the one to report.
  }
  std::rethrow_exception(failure);
}

Task<void> SimulatorHID::deliver(SimulatorHIDEvent event, std::optional<RoutedDisplay<DigitizerRoute>> display) {
  return deliverOn(shared_from_this(), std::move(event), std::move(display));
}

Task<void> SimulatorHID::deliverOn(Self self, SimulatorHIDEvent event,
                                   std::optional<RoutedDisplay<DigitizerRoute>> display) {
  auto& primitives = self->transport_.primitives();
  using E = SimulatorHIDEvent;
  if (const auto* touch = event.as<E::Touch>()) {
    co_await primitives.sendTouch(touch->direction, touch->x, touch->y, touch->edge, display);
  } else if (const auto* button = event.as<E::Button>()) {
    co_await primitives.sendButton(button->direction, button->button);
  } else if (const auto* remote = event.as<E::RemoteButton>()) {
    co_await primitives.sendRemoteButton(remote->direction, remote->button);
  } else if (const auto* key = event.as<E::Keyboard>()) {
    co_await primitives.sendKeyboard(key->direction, key->keyCode);
  } else if (const auto* twoFinger = event.as<E::TwoFingerTouch>()) {
    co_await primitives.sendTwoFingerTouch(twoFinger->direction, twoFinger->finger1, twoFinger->finger2, display);
  } else if (const auto* trackpad = event.as<E::Trackpad>()) {
    co_await self->transport_.sendTrackpad(trackpad->point, trackpad->phase);
  } else if (const auto* delay = event.as<E::Delay>()) {
    // NaN and negative delays are none; an infinite one is refused by the conversion.
    const double seconds = std::isnan(delay->seconds) || delay->seconds < 0 ? 0 : delay->seconds;
    co_await sleepFor(durationFromSeconds(seconds));
  } else if (const auto* composite = event.as<E::Composite>()) {
    for (const auto& member : composite->events) co_await deliverOn(self, member, display);
  }
}

Task<void> SimulatorHID::close() { return closeOn(shared_from_this()); }

Task<void> SimulatorHID::closeOn(Self self) {
  // The teardown is a task of its own: the caller's cancellation neither ends its wait for the
  // lease nor interrupts it.
  const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    co_await ignoringCancellation(self->operationLease_->withLease(tearDown(self)));
  } catch (...) {
    // A close whose lease wait failed leaves the transport as it was.
  }
  co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
}

Task<void> SimulatorHID::tearDown(Self self) {
  if (const auto& digitizer = self->transport_.digitizer()) {
    try {
      co_await digitizer->flush();
    } catch (...) {
      // Closing goes on whatever the flush says.
    }
    digitizer->disconnect();
  }
  if (const auto& indigo = self->transport_.indigoTransport()) indigo->disconnect();
}

}  // namespace vn
