#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using L = SimulatorApplicationLookupError;

std::string describe(const L::Case& errorCase) {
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
                          return "Could not determine Application information for path " + c.path;
                        },
                        [](const L::ServicePatternConstructionFailed&) {
                          return std::string("Couldn't build the UIKitApplication service pattern");
                        },
                    },
                    errorCase);
}

}  // namespace

L::SimulatorApplicationLookupError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

L L::searchPatternConstructionFailed(std::string bundleID) {
  return L(SearchPatternConstructionFailed{std::move(bundleID)});
}
L L::installInfoFieldNotAString(std::string field, std::string value, std::string key, std::string info) {
  return L(InstallInfoFieldNotAString{std::move(field), std::move(value), std::move(key), std::move(info)});
}
L L::dataContainerNotAURL(std::string value, std::string key, std::string info) {
  return L(DataContainerNotAURL{std::move(value), std::move(key), std::move(info)});
}
L L::applicationInfoUnavailable(std::string path) { return L(ApplicationInfoUnavailable{std::move(path)}); }
L L::servicePatternConstructionFailed() { return L(ServicePatternConstructionFailed{}); }

}  // namespace vn
