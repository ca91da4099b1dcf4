/*
 * Turns the failure of finding a simulator's file containers into one line of text, chosen by
 * which case the variant holds.
 */
#include "VnSimulatorControl/Commands/SimulatorFileError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

// The visitor has one lambda for each case and no generic one, so a case added to the variant does
// not compile until it gets its text here.
std::string SimulatorFileErrorCases::describe(const Case& errorCase) {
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

}  // namespace vn
