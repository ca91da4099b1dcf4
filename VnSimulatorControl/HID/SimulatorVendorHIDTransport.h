// Sends vendor-defined HID reports over the simulator's vendor-defined DTUHID service. The
// connection is made on the first send, shared, and dropped by disconnect(); each report is
// written, its write awaited and the connection flushed before the next one is written.
#pragma once

#include <functional>
#include <memory>

#include "VnControlCore/Async/Actor.h"
#include "VnSimulatorControl/HID/DTUHIDModels.h"
#include "VnSimulatorControl/HID/SimulatorDTUHIDConnection.h"
#include "VnSimulatorControl/HID/SimulatorSharedConnection.h"

namespace vn {

class Simulator;

class SimulatorVendorHIDTransport : public Actor, public std::enable_shared_from_this<SimulatorVendorHIDTransport> {
 public:
  static constexpr const char* kServiceName = "com.apple.coredevice.feature.remote.hid.vendordefined";
  using Shared = SimulatorSharedConnection<std::shared_ptr<SimulatorDTUHIDConnection>>;
  using Connect = Shared::Connect;

  // Connects to the simulator's vendor-defined service, holding the simulator weakly; each
  // attempt is stamped with the device's state as it starts.
  static std::shared_ptr<SimulatorVendorHIDTransport> create(const std::shared_ptr<Simulator>& simulator);
  static std::shared_ptr<SimulatorVendorHIDTransport> create(Connect connect, Shared::Stamp stamp = nullptr);

  Task<void> send(IndigoVendorDefinedEvent event);
  // Forgets the connection; an attempt still running is awaited and what it made is cancelled.
  Task<void> disconnect();
  // disconnect(), unless the change of the device to `newState` is older than the connection
  // (mayOutdate). Decided at the call, not when the task runs.
  Task<void> deviceStateChanged(std::uint64_t newState);

  struct Token;
  SimulatorVendorHIDTransport(const Token&, Connect connect, Shared::Stamp stamp);

 private:
  static Task<void> sendOn(std::shared_ptr<SimulatorVendorHIDTransport> self, IndigoVendorDefinedEvent event);
  static Task<void> disconnectOn(std::shared_ptr<SimulatorVendorHIDTransport> self);
  static Task<void> end(std::optional<Shared::Attempt> attempt);

  const std::shared_ptr<Shared> connection_;
};

// The simulator's vendor-defined transport, built once and kept in its command cache.
std::shared_ptr<SimulatorVendorHIDTransport> vendorHID(const std::shared_ptr<Simulator>& simulator);

}  // namespace vn
