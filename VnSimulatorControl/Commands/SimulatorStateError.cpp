/*
 * Words a simulator state error by splicing the failed operation, and the state where the case has
 * one, into fixed text.
 */
#include "VnSimulatorControl/Commands/SimulatorStateError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorStateErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const SimulatorStateError::NotBooted& c) {
            return "Simulator must be booted to " + c.operation + ", but it is in the " + c.state + " state";
          },
          [](const SimulatorStateError::NotShutdown& c) {
            // Operation "boot" and state "Booted" give "must be shut down to boot, but it is in
            // the Booted state".
            return "Simulator must be shut down to " + c.operation + ", but it is in the " + c.state + " state";
          },
          [](const SimulatorStateError::UnknownState& c) {
            return "Simulator is in an unknown state, cannot " + c.operation;
          },
      },
      errorCase);
}

}  // namespace vn
