// The HID connection of one simulator: every touch, button, key, trackpad sample, delay and
// composite reaches the simulator through it. It owns the transport negotiated at creation, runs
// every send as one operation under the simulator's operation lease, logs what it sends and, on
// close, drains and tears the transport down.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Configuration/SimulatorHIDEventLogging.h"
#include "VnSimulatorControl/HID/SimulatorHIDOperation.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransport.h"

namespace vn {

class Simulator;

class SimulatorHID : public std::enable_shared_from_this<SimulatorHID> {
 public:
  // The next event of a sequence, none at its end; it may fail.
  using EventSource = std::function<Task<std::optional<SimulatorHIDEvent>>()>;

  // Negotiates the transport (its errors are thrown) and takes the simulator's lease and display
  // commands.
  static Task<std::shared_ptr<SimulatorHID>> create(std::shared_ptr<Simulator> simulator,
                                                    std::optional<SimulatorHIDTransportType> transport);
  static std::shared_ptr<SimulatorHID> make(SimulatorHIDTransport transport,
                                            std::shared_ptr<SimulatorHIDOperationLease> operationLease,
                                            std::shared_ptr<DisplayCommands> displays,
                                            SimulatorHIDEventLogging logging);

  const SimulatorHIDTransport& transport() const { return transport_; }
  std::string description() const { return "SimulatorKit HID"; }

  // One event as one operation; `perEvent` flushes the transport at its end.
  Task<void> send(SimulatorHIDEvent event, Logger logger, SimulatorHIDDrain drain, DisplaySelection selection);
  // A whole sequence as one operation, always flushed at its end.
  Task<void> send(EventSource events, Logger logger, DisplaySelection selection);
  // Drains and tears down the transport once the operations queued before it ran; the caller's
  // cancellation does not stop it. Never fails.
  Task<void> close();

  struct Token;
  SimulatorHID(const Token&, SimulatorHIDTransport transport,
               std::shared_ptr<SimulatorHIDOperationLease> operationLease, std::shared_ptr<DisplayCommands> displays,
               SimulatorHIDEventLogging logging);

 private:
  using Self = std::shared_ptr<SimulatorHID>;
  static Task<void> drive(Self self, EventSource events, Logger logger, bool flushing, DisplaySelection selection);
  static Task<void> closeOn(Self self);
  static Task<void> tearDown(Self self);

  const SimulatorHIDTransport transport_;
  const std::shared_ptr<SimulatorHIDOperationLease> operationLease_;
  const std::shared_ptr<DisplayCommands> displays_;
  const SimulatorHIDEventLogging logging_;
};

// The simulator's one operation lease, shared by all its HID connections.
std::shared_ptr<SimulatorHIDOperationLease> hidOperationLease(const Simulator& simulator);

}  // namespace vn
