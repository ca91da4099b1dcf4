#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using L = SimulatorApplicationLookupError;

}  // namespace

std::string SimulatorApplicationLookupErrorCases::describe(const Case& errorCase) {
  return std::visit(Overloaded{
                        [](const L::SearchPatternConstructionFailed& c) {
                          return "Couldn't build search pattern for '" + c.bundleID + "'";
                        },
                        [](const L::InstallInfoFieldNotAString& c) {
                          return c.field + " " + c.value + " is not a String for " + c.key + " in " + c.info;
                        },
                        [](const L::DataContainerNotAURL& c) {
                          return "Data Container " + c.value + " is not a NSURL for " + c.key + " in " + c.info;
                        },
                        [](const L::ApplicationInfoUnavailable& c) {
                          return withUnderlyingError("Could not determine Application information for path " + c.path,
                                                     c.underlying);
                        },
                        [](const L::ServicePatternConstructionFailed&) {
                          return std::string("Couldn't build the UIKitApplication service pattern");
                        },
                    },
                    errorCase);
}

}  // namespace vn
