/*
 * Builds the errors for a simulator in the wrong state: each factory composes a sentence and also
 * keeps its parts, so callers can read the operation and state without parsing text. For example,
 * notShutdown("erase", "Booted") reads "Simulator must be shut down to erase, but it is in the
 * Booted state".
 */
#include "VnSimulatorControl/Utility/SimulatorStateError.h"

namespace vn {

SimulatorStateError::SimulatorStateError(Case errorCase, std::string operation, std::string state,
                                         std::string description)
    : Error(std::move(description)), case_(errorCase), operation_(std::move(operation)), state_(std::move(state)) {}

SimulatorStateError::~SimulatorStateError() = default;

SimulatorStateError SimulatorStateError::notBooted(std::string operation, std::string state) {
  // Composed first, since both strings are moved from in the next statement.
  std::string text = "Simulator must be booted to " + operation + ", but it is in the " + state + " state";
  return SimulatorStateError(Case::notBooted, std::move(operation), std::move(state), std::move(text));
}

SimulatorStateError SimulatorStateError::notShutdown(std::string operation, std::string state) {
  std::string text = "Simulator must be shut down to " + operation + ", but it is in the " + state + " state";
  return SimulatorStateError(Case::notShutdown, std::move(operation), std::move(state), std::move(text));
}

SimulatorStateError SimulatorStateError::unknownState(std::string operation) {
  std::string text = "Simulator is in an unknown state, cannot " + operation;
  // There is no state name to report, so state() is left empty.
  return SimulatorStateError(Case::unknownState, std::move(operation), {}, std::move(text));
}

}  // namespace vn
