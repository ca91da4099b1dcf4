/*
 * Words the failures of looking up applications, one handler per case of the variant. The stored
 * strings are pasted in as they are, so whoever throws must already have turned odd values into
 * text. The cause is added inside the one handler whose case holds an exception.
 */
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorApplicationLookupErrorCases::describe(const Case& errorCase) {
  return std::visit(Overloaded{
                        [](const SimulatorApplicationLookupError::SearchPatternConstructionFailed& c) {
                          return "Couldn't build search pattern for '" + c.bundleID + "'";
                        },
                        [](const SimulatorApplicationLookupError::InstallInfoFieldNotAString& c) {
                          return c.field + " " + c.value + " is not a String for " + c.key + " in " + c.info;
                        },
                        [](const SimulatorApplicationLookupError::DataContainerNotAURL& c) {
                          return "Data Container " + c.value + " is not a NSURL for " + c.key + " in " + c.info;
                        },
                        [](const SimulatorApplicationLookupError::ApplicationInfoUnavailable& c) {
                          return withUnderlyingError("Could not determine Application information for path " + c.path,
                                                     c.underlying);
                        },
                        [](const SimulatorApplicationLookupError::ServicePatternConstructionFailed&) {
                          // Made a std::string because all handlers of a visit must return the
                          // same type, and a bare literal would be a const char*.
                          return std::string("Couldn't build the UIKitApplication service pattern");
                        },
                    },
                    errorCase);
}

}  // namespace vn
