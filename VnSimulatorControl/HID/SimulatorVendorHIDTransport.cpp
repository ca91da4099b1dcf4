/*
 * Writes vendor-defined HID reports over one shared connection, which the first send brings about
 * and later sends reuse. Sending and disconnecting run isolated on the actor. Dropping a
 * connection takes two steps: the attempt is removed from the shared holder, then its outcome is
 * awaited and the resulting channel cancelled. A state change goes the same way, but only if the
 * attempt's stamp does not show it to be newer.
 */
#include "VnSimulatorControl/HID/SimulatorVendorHIDTransport.h"

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"

namespace vn {

namespace {

Task<std::shared_ptr<SimulatorDTUHIDConnection>> connectToVendorHID(std::weak_ptr<Simulator> weak) {
  auto simulator = weak.lock();
  if (!simulator) throw WeakTargetError::simulator();
  auto connector = SimulatorXPCConnector::simulator(*simulator);
  // Released before the await, so this coroutine does not keep the simulator alive while
  // connecting.
  simulator.reset();
  co_return co_await SimulatorDTUHIDConnection::connect(connector, SimulatorVendorHIDTransport::kServiceName,
                                                        continuousClock());
}

}  // namespace

// Completed only here: the constructor has to be public for make_shared, but other code cannot
// make the token it demands, which leaves create() as the way in.
struct SimulatorVendorHIDTransport::Token {};

SimulatorVendorHIDTransport::SimulatorVendorHIDTransport(const Token&, Connect connect, Shared::Stamp stamp)
    : connection_(Shared::create(std::move(connect), std::move(stamp))) {}

std::shared_ptr<SimulatorVendorHIDTransport> SimulatorVendorHIDTransport::create(
    const std::shared_ptr<Simulator>& simulator) {
  std::weak_ptr<Simulator> weak = simulator;
  return create([weak] { return connectToVendorHID(weak); }, deviceStateStamp(simulator));
}

std::shared_ptr<SimulatorVendorHIDTransport> SimulatorVendorHIDTransport::create(Connect connect, Shared::Stamp stamp) {
  return std::make_shared<SimulatorVendorHIDTransport>(Token{}, std::move(connect), std::move(stamp));
}

Task<void> SimulatorVendorHIDTransport::send(IndigoVendorDefinedEvent event) {
  return isolated(sendOn(shared_from_this(), std::move(event)));
}

Task<void> SimulatorVendorHIDTransport::disconnect() { return isolated(disconnectOn(shared_from_this())); }

Task<void> SimulatorVendorHIDTransport::deviceStateChanged(std::uint64_t newState) {
  auto stale = [newState](const Shared::Attempt& attempt) { return mayOutdate(newState, attempt.stamp()); };
  // resetIf() runs while the argument is evaluated, so the attempt is already out of the holder
  // when the task is returned. A send that comes later starts a new attempt, which this task does
  // not touch.
  return isolated(end(connection_->resetIf(stale)));
}

Task<void> SimulatorVendorHIDTransport::sendOn(std::shared_ptr<SimulatorVendorHIDTransport> self,
                                               IndigoVendorDefinedEvent event) {
  // A failed connection attempt throws here, before anything is written.
  auto connection = co_await self->connection_->connection();
  co_await connection->write("IndigoVendorDefinedEvent", event);
  co_await connection->flush();
}

Task<void> SimulatorVendorHIDTransport::disconnectOn(std::shared_ptr<SimulatorVendorHIDTransport> self) {
  co_await end(self->connection_->reset());
}

Task<void> SimulatorVendorHIDTransport::end(std::optional<Shared::Attempt> attempt) {
  if (!attempt) co_return;
  std::shared_ptr<SimulatorDTUHIDConnection> connection;
  try {
    connection = co_await attempt->outcome();
  } catch (...) {
    // A failed attempt leaves nothing to end.
  }
  // Null after a failed attempt, so the error is swallowed and ending still succeeds.
  if (connection) connection->channel()->cancel();
}

std::shared_ptr<SimulatorVendorHIDTransport> vendorHID(const std::shared_ptr<Simulator>& simulator) {
  return simulator->commandCache().resolve<std::shared_ptr<SimulatorVendorHIDTransport>>(
      [&] { return SimulatorVendorHIDTransport::create(simulator); });
}

}  // namespace vn
