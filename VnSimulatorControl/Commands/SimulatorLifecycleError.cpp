#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"

namespace vn {

namespace {

std::string describe(const SimulatorLifecycleError::Case& errorCase) {
  const auto& failed = std::get<SimulatorLifecycleError::OpenURLFailed>(errorCase);
  return "Failed to open URL " + failed.url + " on simulator " + failed.simulatorDescription;
}

}  // namespace

SimulatorLifecycleError::SimulatorLifecycleError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

SimulatorLifecycleError SimulatorLifecycleError::openURLFailed(std::string url, std::string simulatorDescription,
                                                               std::exception_ptr underlying) {
  return SimulatorLifecycleError(OpenURLFailed{std::move(url), std::move(simulatorDescription)}, std::move(underlying));
}

}  // namespace vn
