/*
 * Gives the message for a log command failure, which so far has the single case of a missing
 * runtime root.
 */
#include "VnSimulatorControl/Commands/SimulatorLogError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorLogErrorCases::describe(const Case& value) {
  return std::visit(
      Overloaded{
          [](const SimulatorLogError::RuntimeRootUnavailable&) {
            return std::string("Could not obtain runtime root for simulator");
          },
      },
      value);
}

}  // namespace vn
