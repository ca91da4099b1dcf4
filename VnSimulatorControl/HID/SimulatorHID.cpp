/*
 * Runs HID events against a simulator as operations that each hold the simulator's operation
 * lease. A single event is wrapped as a one-element sequence, so both send forms share one loop
 * that pulls an event, delivers it, logs any clamping and finally finishes the operation. A
 * failure anywhere in that loop leads to cleanup before the error is rethrown. Closing takes the
 * same lease, so the teardown does not cut into a running operation.
 */
#include "VnSimulatorControl/HID/SimulatorHID.h"

#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

namespace {

Task<std::optional<SimulatorHIDEvent>> next(std::shared_ptr<std::optional<SimulatorHIDEvent>> remaining) {
  std::optional<SimulatorHIDEvent> event = std::move(*remaining);
  // A moved-from optional still holds a value, so without the reset the source would go on
  // yielding an emptied event and the sequence would not end.
  remaining->reset();
  co_return event;
}

// One event once, then the end.
SimulatorHID::EventSource single(SimulatorHIDEvent event) {
  // std::function may be copied, and the shared pointer makes all copies draw on the same event,
  // so it is delivered once. The lambda hands the pointer to next by value, so the coroutine does
  // not depend on the lambda's lifetime.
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
  // The factory runs only when the simulator's cache has no lease yet. A lease made per connection
  // would not keep two connections to one simulator from interleaving their operations.
  return simulator.commandCache().resolve<std::shared_ptr<SimulatorHIDOperationLease>>(
      [] { return SimulatorHIDOperationLease::create(); });
}

// Only the perEvent drain asks for a flush at the end; the sequence form below passes true.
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
  auto operation =
      SimulatorHIDOperation::create(self->displays_, std::move(selection), self->transport_, logger, self->logging_);
  // Kept in a variable because the cleanup has to be awaited, which C++ does not allow inside a
  // catch handler.
  std::exception_ptr failure;
  try {
    while (true) {
      // The next event is pulled only after the previous one was delivered. A source that is empty
      // from the start goes directly to finish.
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
    // Inside the try, so a failing finish or flush is cleaned up like a failing event.
    co_await operation->finish(flushing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // Outside the try: an error from here reaches the caller without a cleanup, as the operation
    // has already finished.
    co_await self->transport_.acknowledged();
    co_return;
  }
  // Cleanup hands back its errors as a list; they are logged so that they do not replace the
  // failure that led here.
  const auto errors = co_await operation->cleanup();
  for (const auto& error : errors) logger->log("HID cleanup failed: " + printedForm(error));
  try {
    co_await self->transport_.acknowledged();
  } catch (...) {
    // The operation's own error is the one to report.
  }
  std::rethrow_exception(failure);
}

Task<void> SimulatorHID::close() { return closeOn(shared_from_this()); }

Task<void> SimulatorHID::closeOn(Self self) {
  // The teardown is a task of its own: the caller's cancellation neither ends its wait for the
  // lease nor interrupts it.
  try {
    // The teardown waits for the lease like any send, so operations queued earlier run first.
    co_await runningToEnd(self->operationLease_->withLease(tearDown(self)));
  } catch (...) {
    // A close whose lease wait failed leaves the transport as it was.
  }
}

Task<void> SimulatorHID::tearDown(Self self) {
  if (const auto& digitizer = self->transport_.digitizer()) {
    try {
      // Flushed before the disconnect, because cancelling the channel first would take away the
      // time that written messages need to be consumed.
      co_await digitizer->flush();
    } catch (...) {
      // Closing goes on whatever the flush says.
    }
    digitizer->disconnect();
  }
  // Checked apart from the digitizer, since either transport may be absent.
  if (const auto& indigo = self->transport_.indigoTransport()) indigo->disconnect();
}

}  // namespace vn
