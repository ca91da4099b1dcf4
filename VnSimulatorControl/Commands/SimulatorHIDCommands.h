// The HID command object of one simulator: every caller gets the same HID connection, made on
// first demand with the negotiated transport and dropped by disconnect() (on every state change
// of the simulator), and the simulator's vendor-defined transport.
#pragma once

#include <memory>

#include "VnSimulatorControl/HID/SimulatorHID.h"
#include "VnSimulatorControl/HID/SimulatorSharedConnection.h"
#include "VnSimulatorControl/HID/SimulatorVendorHIDTransport.h"

namespace vn {

class Simulator;

class SimulatorHIDCommands {
 public:
  // Holds the simulator weakly.
  explicit SimulatorHIDCommands(const std::shared_ptr<Simulator>& simulator);
  SimulatorHIDCommands(SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>::Connect connect,
                       std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined);

  const std::shared_ptr<SimulatorVendorHIDTransport>& vendorDefined() const { return vendorDefined_; }

  // The shared connection, made once however many ask at the same time.
  Task<std::shared_ptr<SimulatorHID>> connect() { return input_->connection(); }
  // Forgets the connection and disconnects the vendor transport; an attempt still running is
  // awaited and the connection it made closed. Never fails.
  Task<void> disconnect();

 private:
  static Task<void> disconnectOf(std::shared_ptr<SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>> input,
                                 std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined);

  const std::shared_ptr<SimulatorSharedConnection<std::shared_ptr<SimulatorHID>>> input_;
  const std::shared_ptr<SimulatorVendorHIDTransport> vendorDefined_;
};

// The simulator's HID commands, built once and kept in its command cache.
std::shared_ptr<SimulatorHIDCommands> hidCommands(const std::shared_ptr<Simulator>& simulator);

}  // namespace vn
