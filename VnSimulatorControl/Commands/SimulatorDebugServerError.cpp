/*
 * Turns the one failure raised before a debug server starts into a sentence naming the refused
 * port; for port 0 it reads "Cannot start a debug server on port 0: ...".
 */
#include "VnSimulatorControl/Commands/SimulatorDebugServerError.h"

#include <string>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using D = SimulatorDebugServerError;

}  // namespace

std::string SimulatorDebugServerErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const D::UnconnectablePort& c) {
            return "Cannot start a debug server on port " + std::to_string(c.port) +
                   ": a debugger cannot connect to it; choose a port from 1 to 65535";
          },
      },
      errorCase);
}

}  // namespace vn
