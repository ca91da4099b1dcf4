// Turns a service's Mach port, as a simulator's lookup gives it, into a sim-to-host XPC connection
// through the platform's private entry points, found by name in the running program.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vnp/fnd/Error.h"
#include "vnp/mach/Port.h"
#include "vnp/xpc/Connection.h"

namespace vn {

struct SimulatorXPCLookupResult {
  vnp::mach::port_t port = 0;  // 0 when the service was not found
  vnp::fnd::ErrorRef error;    // what the lookup reported, if anything
};

struct SimulatorXPCConnection {
  using Lookup = std::function<SimulatorXPCLookupResult(const std::string& service)>;

  // The connection as created: no event handler, not resumed. Throws SimulatorXPCConnectionError
  // (symbolsUnavailable, lookupFailed, connectionFailed).
  static std::shared_ptr<vnp::xpc::Connection> connect(const std::string& service, const Lookup& lookup);
};

}  // namespace vn
