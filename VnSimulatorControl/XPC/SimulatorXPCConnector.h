// Opens XPC connections to services inside a simulator, only while it is booted.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Management/TargetState.h"
#include "vnp/xpc/Connection.h"

namespace vn {

class Simulator;

// What the connector needs of a simulator.
class SimulatorXPCNamespace {
 public:
  virtual ~SimulatorXPCNamespace();
  virtual TargetState simulatorState() = 0;
  // A new connection to the service, as SimulatorXPCConnection::connect gives it.
  virtual std::shared_ptr<vnp::xpc::Connection> lookup(const std::string& service) = 0;
  // Returns once the simulator is no longer booting.
  virtual Task<void> bootFinished() = 0;
};

class SimulatorXPCConnector {
 public:
  explicit SimulatorXPCConnector(std::shared_ptr<SimulatorXPCNamespace> xpcNamespace)
      : xpcNamespace(std::move(xpcNamespace)) {}
  // Over the simulator's device, polling on the main queue.
  static SimulatorXPCConnector simulator(const Simulator& simulator);

  // Throws SimulatorXPCConnectionError::notBooted (nothing is looked up) unless the simulator is
  // booted, else whatever the lookup throws.
  std::shared_ptr<vnp::xpc::Connection> connect(const std::string& service) const;
  Task<void> bootFinished() const;

  std::shared_ptr<SimulatorXPCNamespace> xpcNamespace;
};

}  // namespace vn
