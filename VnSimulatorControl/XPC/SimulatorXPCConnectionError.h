// Why a connection to a service inside a simulator could not be opened. It has no sentence of its
// own: the CoreDevice client and the HID layer translate it into theirs.
#pragma once

#include <string>

#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Utility/Error.h"
#include "vnp/fnd/Error.h"

namespace vn {

class SimulatorXPCConnectionError : public Error {
 public:
  enum class Case { notBooted, lookupFailed, symbolsUnavailable, connectionFailed };

  static SimulatorXPCConnectionError notBooted(std::string service, TargetState state);
  static SimulatorXPCConnectionError lookupFailed(std::string service, vnp::fnd::ErrorRef underlying);
  static SimulatorXPCConnectionError symbolsUnavailable();
  static SimulatorXPCConnectionError connectionFailed();
  ~SimulatorXPCConnectionError() override;

  Case errorCase() const { return case_; }
  // notBooted and lookupFailed.
  const std::string& service() const { return service_; }
  // notBooted.
  TargetState state() const { return state_; }
  // lookupFailed; may be absent.
  const vnp::fnd::ErrorRef& underlying() const { return underlying_; }

  // The runtime does not offer the service: a failed lookup with CoreSimulator's code 405.
  bool isServiceUnsupported() const;

  bool operator==(const SimulatorXPCConnectionError& other) const;

 private:
  SimulatorXPCConnectionError(Case errorCase, std::string service, TargetState state, vnp::fnd::ErrorRef underlying);

  Case case_;
  std::string service_;
  TargetState state_;
  vnp::fnd::ErrorRef underlying_;
};

}  // namespace vn
