#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"

namespace vn {

SimulatorLifecycleError::SimulatorLifecycleError(Case errorCase, std::string description, std::exception_ptr underlying)
    : Error(std::move(description)), case_(errorCase), underlying_(std::move(underlying)) {}

SimulatorLifecycleError::~SimulatorLifecycleError() = default;

SimulatorLifecycleError SimulatorLifecycleError::openURLFailed(std::string url, std::string simulatorDescription,
                                                               std::exception_ptr underlying) {
  std::string text = "Failed to open URL " + url + " on simulator " + simulatorDescription;
  if (underlying) text = withUnderlyingError(text, underlying);
  return SimulatorLifecycleError(Case::openURLFailed, std::move(text), std::move(underlying));
}

}  // namespace vn
