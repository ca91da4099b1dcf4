#include "VnSimulatorControl/Simulator/SimulatorError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorError::Case& errorCase) {
  return std::visit(Overloaded{
                        [](const SimulatorError::RuntimeRootUnavailable& c) {
                          return "Could not obtain runtime root for simulator " + c.udid;
                        },
                        [](const SimulatorError::CommandsUnavailable& c) {
                          return "Simulators do not offer " + c.area + " commands yet";
                        },
                    },
                    errorCase);
}

}  // namespace

SimulatorError::SimulatorError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorError SimulatorError::runtimeRootUnavailable(std::string udid) {
  return SimulatorError(RuntimeRootUnavailable{std::move(udid)});
}

SimulatorError SimulatorError::commandsUnavailable(std::string area) {
  return SimulatorError(CommandsUnavailable{std::move(area)});
}

}  // namespace vn
