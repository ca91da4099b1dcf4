/*
 * Builds each simulator failure through a named factory that pairs a case for callers to test with
 * a message completed by the given udid or area; the constructor is private, so the two always
 * match.
 */
#include "VnSimulatorControl/Management/SimulatorError.h"

namespace vn {

SimulatorError::SimulatorError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(errorCase) {}

SimulatorError::~SimulatorError() = default;

SimulatorError SimulatorError::runtimeRootUnavailable(std::string udid) {
  return SimulatorError(Case::runtimeRootUnavailable, "Could not obtain runtime root for simulator " + udid);
}

SimulatorError SimulatorError::commandsUnavailable(std::string area) {
  return SimulatorError(Case::commandsUnavailable, "Simulators do not offer " + area + " commands yet");
}

}  // namespace vn
