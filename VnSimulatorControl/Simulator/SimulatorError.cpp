/*
 * Builds the message for a simulator whose runtime root is unavailable, naming its udid.
 */
#include "VnSimulatorControl/Simulator/SimulatorError.h"

namespace vn {

std::string SimulatorErrorCases::describe(const Case& errorCase) {
  // The get throws on any other alternative, so a second case needs a visit here.
  return "Could not obtain runtime root for simulator " +
         std::get<SimulatorError::RuntimeRootUnavailable>(errorCase).udid;
}

}  // namespace vn
