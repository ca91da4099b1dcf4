#include "VnSimulatorControl/Commands/SimulatorApplicationUninstallError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

using U = SimulatorApplicationUninstallError;

std::string describe(const U::Case& errorCase) {
  return std::visit(Overloaded{
                        [](const U::UninstallingSystemApplication& c) {
                          return "Can't uninstall '" + c.applicationDescription + "' as it is a system Application";
                        },
                        [](const U::UninstallFailed& c) { return "Failed to uninstall '" + c.bundleID + "'"; },
                    },
                    errorCase);
}

}  // namespace

U::SimulatorApplicationUninstallError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

U U::uninstallingSystemApplication(std::string applicationDescription) {
  return U(UninstallingSystemApplication{std::move(applicationDescription)});
}
U U::uninstallFailed(std::string bundleID, std::exception_ptr underlying) {
  return U(UninstallFailed{std::move(bundleID), std::move(underlying)});
}

}  // namespace vn
