#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace vn {

namespace {

// What the platform prints for an error type without text of its own.
std::string untextedDescription(SimulatorXPCConnectionError::Case errorCase) {
  return "The operation couldn\u2019t be completed. (VnSimulatorControl.SimulatorXPCConnectionError error " +
         std::to_string(static_cast<int>(errorCase)) + ".)";
}

bool sameError(const vnp::fnd::ErrorRef& a, const vnp::fnd::ErrorRef& b) {
  if (!a || !b) return !a && !b;
  return a == b || (a->domain() == b->domain() && a->code() == b->code() && a->userInfo() == b->userInfo());
}

}  // namespace

SimulatorXPCConnectionError::SimulatorXPCConnectionError(Case errorCase, std::string service, TargetState state,
                                                         vnp::fnd::ErrorRef underlying)
    : Error(untextedDescription(errorCase)),
      case_(errorCase),
      service_(std::move(service)),
      state_(state),
      underlying_(std::move(underlying)) {}

SimulatorXPCConnectionError::~SimulatorXPCConnectionError() = default;

SimulatorXPCConnectionError SimulatorXPCConnectionError::notBooted(std::string service, TargetState state) {
  return {Case::notBooted, std::move(service), state, nullptr};
}

SimulatorXPCConnectionError SimulatorXPCConnectionError::lookupFailed(std::string service,
                                                                      vnp::fnd::ErrorRef underlying) {
  return {Case::lookupFailed, std::move(service), TargetState::unknown, std::move(underlying)};
}

SimulatorXPCConnectionError SimulatorXPCConnectionError::symbolsUnavailable() {
  return {Case::symbolsUnavailable, {}, TargetState::unknown, nullptr};
}

SimulatorXPCConnectionError SimulatorXPCConnectionError::connectionFailed() {
  return {Case::connectionFailed, {}, TargetState::unknown, nullptr};
}

bool SimulatorXPCConnectionError::isServiceUnsupported() const {
  return case_ == Case::lookupFailed && underlying_ && underlying_->domain() == "com.apple.CoreSimulator.SimError" &&
         underlying_->code() == 405;
}

bool SimulatorXPCConnectionError::operator==(const SimulatorXPCConnectionError& other) const {
  if (case_ != other.case_) return false;
  switch (case_) {
    case Case::notBooted: return service_ == other.service_ && state_ == other.state_;
    case Case::lookupFailed: return service_ == other.service_ && sameError(underlying_, other.underlying_);
    default: return true;
  }
}

}  // namespace vn
