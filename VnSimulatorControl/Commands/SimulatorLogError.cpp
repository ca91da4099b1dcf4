#include "VnSimulatorControl/Commands/SimulatorLogError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorLogError::Case& value) {
  return std::visit(
      Overloaded{
          [](const SimulatorLogError::RuntimeRootUnavailable&) {
            return std::string("Could not obtain runtime root for simulator");
          },
      },
      value);
}

}  // namespace

SimulatorLogError::SimulatorLogError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

}  // namespace vn
