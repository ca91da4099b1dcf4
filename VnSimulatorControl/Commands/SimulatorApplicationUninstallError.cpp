/*
 * Words the two uninstall failures, chosen by the variant's active case.
 */
#include "VnSimulatorControl/Commands/SimulatorApplicationUninstallError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using U = SimulatorApplicationUninstallError;

}  // namespace

std::string SimulatorApplicationUninstallErrorCases::describe(const Case& errorCase) {
  // Both handlers concatenate onto a std::string member, so they share the single return type a
  // visit needs without declaring it.
  return std::visit(Overloaded{
                        [](const U::UninstallingSystemApplication& c) {
                          return "Can't uninstall '" + c.applicationDescription + "' as it is a system Application";
                        },
                        [](const U::UninstallFailed& c) { return "Failed to uninstall '" + c.bundleID + "'"; },
                    },
                    errorCase);
}

}  // namespace vn
