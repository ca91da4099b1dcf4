/*
 * Shares one HID connection per simulator and ends it together with the vendor-defined transport.
 * The constructor turns the simulator into a connect function and a stamp, which the shared slot
 * uses to make and date its attempts. disconnect() and deviceStateChanged() take the old attempt
 * out of the slot and pass it to end(), which waits for it and closes its connection.
 */
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"

#include <utility>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"

namespace vn {

namespace {

// The weak pointer is a parameter, so the coroutine frame owns a copy. It is locked when the body
// runs, and a simulator that is gone by then gives an error, not a connection.
Task<std::shared_ptr<SimulatorHID>> connectTo(std::weak_ptr<Simulator> weak) {
  auto simulator = weak.lock();
  if (!simulator) throw WeakTargetError::simulator();
  co_return co_await SimulatorHID::create(simulator, std::nullopt);
}

}  // namespace

SimulatorHIDCommands::SimulatorHIDCommands(const std::shared_ptr<Simulator>& simulator,
                                           std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined)
    : SimulatorHIDCommands([weak = std::weak_ptr<Simulator>(simulator)] { return connectTo(weak); },
                           deviceStateStamp(simulator), std::move(vendorDefined)) {}

SimulatorHIDCommands::SimulatorHIDCommands(Shared::Connect connect, Shared::Stamp stamp,
                                           std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined)
    : input_(Shared::create(std::move(connect), std::move(stamp))), vendorDefined_(std::move(vendorDefined)) {}

// The arguments are evaluated at the call, so the connection is forgotten at once, before anyone
// awaits the returned task.
Task<void> SimulatorHIDCommands::disconnect() { return end(input_->reset(), vendorDefined_->disconnect()); }

Task<void> SimulatorHIDCommands::deviceStateChanged(std::uint64_t newState) {
  auto stale = [newState](const Shared::Attempt& attempt) { return mayOutdate(newState, attempt.stamp()); };
  return end(input_->resetIf(stale), vendorDefined_->deviceStateChanged(newState));
}

// `old` is empty when no attempt was dropped, and then only the vendor transport is waited for.
// The close stands outside the try block, which covers just the outcome of the attempt.
Task<void> SimulatorHIDCommands::end(std::optional<Shared::Attempt> old, Task<void> vendorDisconnect) {
  co_await std::move(vendorDisconnect);
  if (!old) co_return;
  std::shared_ptr<SimulatorHID> connection;
  try {
    connection = co_await old->outcome();
  } catch (...) {
    // A failed attempt leaves nothing to close.
  }
  if (connection) co_await connection->close();
}

std::shared_ptr<SimulatorHIDCommands> hidCommands(const std::shared_ptr<Simulator>& simulator) {
  // The vendor transport keeps a slot of its own, which the cache cannot fill while it builds this one.
  auto vendorDefined = vendorHID(simulator);
  return simulator->commandCache().resolve<std::shared_ptr<SimulatorHIDCommands>>(
      [&] { return std::make_shared<SimulatorHIDCommands>(simulator, std::move(vendorDefined)); });
}

}  // namespace vn
