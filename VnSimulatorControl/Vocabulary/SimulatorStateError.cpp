/*
 * Turns each way a simulator's state can block an operation into an error with a finished
 * sentence. The factories move their strings into a case, and the constructor has describe() word
 * it for the base class and then keeps the case, so a catcher can print the text or inspect
 * value().
 */
#include "VnSimulatorControl/Vocabulary/SimulatorStateError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorStateError::Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const SimulatorStateError::NotBooted& c) {
            return "Simulator must be booted to " + c.operation + ", but it is in the " + c.state + " state";
          },
          [](const SimulatorStateError::NotShutdown& c) {
            return "Simulator must be shut down to " + c.operation + ", but it is in the " + c.state + " state";
          },
          [](const SimulatorStateError::UnknownState& c) {
            // This case carries no state name, so the sentence names just the operation.
            return "Simulator is in an unknown state, cannot " + c.operation;
          },
      },
      errorCase);
}

}  // namespace

// The base class is initialised before the members, so describe() reads the strings before the
// move empties them.
SimulatorStateError::SimulatorStateError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorStateError SimulatorStateError::notBooted(std::string operation, std::string state) {
  return SimulatorStateError(NotBooted{std::move(operation), std::move(state)});
}

SimulatorStateError SimulatorStateError::notShutdown(std::string operation, std::string state) {
  return SimulatorStateError(NotShutdown{std::move(operation), std::move(state)});
}

SimulatorStateError SimulatorStateError::unknownState(std::string operation) {
  return SimulatorStateError(UnknownState{std::move(operation)});
}

}  // namespace vn
