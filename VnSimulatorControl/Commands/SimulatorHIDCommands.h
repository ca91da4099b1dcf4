// The HID command object of one simulator: every caller gets the same HID connection, made on
// first demand with the negotiated transport and dropped by disconnect() or by a state change of
// the simulator newer than it, and the simulator's vendor-defined transport.
#pragma once

#include <memory>

#include "VnSimulatorControl/HID/SimulatorHID.h"
#include "VnSimulatorControl/HID/SimulatorSharedConnection.h"
#include "VnSimulatorControl/HID/SimulatorVendorHIDTransport.h"

namespace vn {

class Simulator;

class SimulatorHIDCommands {
 public:
  using Shared = SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>;

  // Holds the simulator weakly; stamps each connection attempt with the device's state.
  SimulatorHIDCommands(const std::shared_ptr<Simulator>& simulator,
                       std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined);
  SimulatorHIDCommands(Shared::Connect connect, Shared::Stamp stamp,
                       std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined);

  const std::shared_ptr<SimulatorVendorHIDTransport>& vendorDefined() const { return vendorDefined_; }

  // The shared connection, made once however many ask at the same time.
  Task<std::shared_ptr<SimulatorHID>> connect() { return input_->connection(); }
  // Forgets the connection and disconnects the vendor transport; an attempt still running is
  // awaited and the connection it made closed. Never fails.
  Task<void> disconnect();
  // disconnect() for the device's change to `newState`, heard late, of the connections the change
  // may outdate (mayOutdate): one started later in the same boot stays. Decided at the call, not
  // when the task runs, so a connection made meanwhile is judged by its own stamp.
  Task<void> deviceStateChanged(std::uint64_t newState);

 private:
  static Task<void> end(std::optional<Shared::Attempt> old, Task<void> vendorDisconnect);

  const std::shared_ptr<Shared> input_;
  const std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined_;
};

// The simulator's HID commands, built once and kept in its command cache.
std::shared_ptr<SimulatorHIDCommands> hidCommands(const std::shared_ptr<Simulator>& simulator);

}  // namespace vn
