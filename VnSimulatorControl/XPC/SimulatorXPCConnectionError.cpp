#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace vn {

namespace {

// What the platform prints for an error type without text of its own.
std::string describe(const SimulatorXPCConnectionError::Case& errorCase) {
  return "The operation couldn\u2019t be completed. (VnSimulatorControl.SimulatorXPCConnectionError error " +
         std::to_string(errorCase.index()) + ".)";
}

}  // namespace

bool SimulatorXPCConnectionError::LookupFailed::operator==(const LookupFailed& other) const {
  if (service != other.service) return false;
  const auto& a = underlying;
  const auto& b = other.underlying;
  if (!a || !b) return !a && !b;
  return a == b || (a->domain() == b->domain() && a->code() == b->code() && a->userInfo() == b->userInfo());
}

SimulatorXPCConnectionError::SimulatorXPCConnectionError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorXPCConnectionError SimulatorXPCConnectionError::notBooted(std::string service, TargetState state) {
  return SimulatorXPCConnectionError(NotBooted{std::move(service), state});
}

SimulatorXPCConnectionError SimulatorXPCConnectionError::lookupFailed(std::string service,
                                                                      vnp::fnd::ErrorRef underlying) {
  return SimulatorXPCConnectionError(LookupFailed{std::move(service), std::move(underlying)});
}

SimulatorXPCConnectionError SimulatorXPCConnectionError::symbolsUnavailable() {
  return SimulatorXPCConnectionError(SymbolsUnavailable{});
}

SimulatorXPCConnectionError SimulatorXPCConnectionError::connectionFailed() {
  return SimulatorXPCConnectionError(ConnectionFailed{});
}

bool SimulatorXPCConnectionError::isServiceUnsupported() const {
  const auto* failed = std::get_if<LookupFailed>(&case_);
  return failed && failed->underlying && failed->underlying->domain() == "com.apple.CoreSimulator.SimError" &&
         failed->underlying->code() == 405;
}

}  // namespace vn
