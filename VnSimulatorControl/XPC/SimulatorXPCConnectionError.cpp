/*
 * Gives the connection errors their text, their equality and a test for one particular lookup
 * failure.
 */
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"

namespace vn {

// What the platform prints for an error type without text of its own.
std::string SimulatorXPCConnectionErrorCases::describe(const Case& errorCase) {
  // The number is the position in Case, so LookupFailed prints "error 1" and reordering the
  // variant changes the text.
  return "The operation couldn\u2019t be completed. (VnSimulatorControl.SimulatorXPCConnectionError error " +
         std::to_string(errorCase.index()) + ".)";
}

bool SimulatorXPCConnectionError::LookupFailed::operator==(const LookupFailed& other) const {
  if (service != other.service) return false;
  const auto& a = underlying;
  const auto& b = other.underlying;
  // Two absent errors are equal; one absent and one present are not.
  if (!a || !b) return !a && !b;
  return a == b || (a->domain() == b->domain() && a->code() == b->code() && a->userInfo() == b->userInfo());
}

bool SimulatorXPCConnectionError::isServiceUnsupported() const {
  const auto* failed = std::get_if<LookupFailed>(&value());
  // A code has meaning just within its domain, so both must match.
  return failed && failed->underlying && failed->underlying->domain() == "com.apple.CoreSimulator.SimError" &&
         failed->underlying->code() == 405;
}

}  // namespace vn
