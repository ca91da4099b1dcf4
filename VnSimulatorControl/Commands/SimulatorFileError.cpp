#include "VnSimulatorControl/Commands/SimulatorFileError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorFileError::Case& errorCase) {
  return std::visit(Overloaded{
                        [](const SimulatorFileError::NoDataContainer& c) {
                          return "No data container present for application " + c.applicationDescription;
                        },
                        [](const SimulatorFileError::NoDataDirectory& c) {
                          return "No data directory for " + c.simulatorDescription + ", it may not have been booted";
                        },
                        [](const SimulatorFileError::UnsupportedOnSimulators& c) {
                          return c.operation + " not supported on simulators";
                        },
                    },
                    errorCase);
}

}  // namespace

SimulatorFileError::SimulatorFileError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorFileError SimulatorFileError::noDataContainer(std::string applicationDescription) {
  return SimulatorFileError(NoDataContainer{std::move(applicationDescription)});
}

SimulatorFileError SimulatorFileError::noDataDirectory(std::string simulatorDescription) {
  return SimulatorFileError(NoDataDirectory{std::move(simulatorDescription)});
}

SimulatorFileError SimulatorFileError::unsupportedOnSimulators(std::string operation) {
  return SimulatorFileError(UnsupportedOnSimulators{std::move(operation)});
}

}  // namespace vn
