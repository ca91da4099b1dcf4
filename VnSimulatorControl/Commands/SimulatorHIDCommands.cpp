#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"

#include "VnSimulatorControl/Management/Simulator.h"
#include "VnSimulatorControl/Utility/WeakTargetError.h"

namespace vn {

namespace {

Task<std::shared_ptr<SimulatorHID>> connectTo(std::weak_ptr<Simulator> weak) {
  auto simulator = weak.lock();
  if (!simulator) throw WeakTargetError::simulator();
  co_return co_await SimulatorHID::create(simulator, std::nullopt);
}

}  // namespace

SimulatorHIDCommands::SimulatorHIDCommands(const std::shared_ptr<Simulator>& simulator)
    : SimulatorHIDCommands([weak = std::weak_ptr<Simulator>(simulator)] { return connectTo(weak); },
                           SimulatorVendorHIDTransport::create(simulator)) {}

SimulatorHIDCommands::SimulatorHIDCommands(SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>::Connect connect,
                                           std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined)
    : input_(SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>::create(std::move(connect))),
      vendorDefined_(std::move(vendorDefined)) {}

Task<void> SimulatorHIDCommands::disconnect() { return disconnectOf(input_, vendorDefined_); }

Task<void> SimulatorHIDCommands::disconnectOf(
    std::shared_ptr<SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>> input,
    std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined) {
  auto old = input->reset();
  co_await vendorDefined->disconnect();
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
  return simulator->commandCache().resolve<std::shared_ptr<SimulatorHIDCommands>>(
      [&] { return std::make_shared<SimulatorHIDCommands>(simulator); });
}

}  // namespace vn
