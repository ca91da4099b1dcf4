#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

namespace {

std::string describe(const SimulatorServiceContextError::Case& errorCase) {
  using E = SimulatorServiceContextError;
  return std::visit(
      Overloaded{
          [](const E::ServiceContextUnavailable& c) {
            return "Could not create a SimServiceContext for developer directory '" + c.developerDirectory + "'";
          },
          [](const E::DefaultDeviceSetUnavailable&) { return std::string("Failed to get default device set"); },
          [](const E::DeviceSetUnavailable& c) {
            return "Could not create underlying device set for configuration " + c.configuration;
          },
          [](const E::DeviceSetDirectoryCreationFailed& c) {
            return "Failed to create custom SimDeviceSet directory at " + c.path + ": " + c.reason.message();
          },
          [](const E::DeviceSetPathResolutionFailed& c) {
            return "Failed to get realpath for " + c.path + " '" + std::strerror(c.errorNumber) + "'";
          },
          [](const E::ServiceContextClassUnavailable&) {
            return std::string("The SimServiceContext class is not present after loading CoreSimulator.");
          },
          [](const E::NoFullXcodeSelected&) {
            return std::string(
                "No full Xcode developer directory is selected. Select one with `xcode-select -s` or set "
                "DEVELOPER_DIR.");
          },
      },
      errorCase);
}

std::string describe(const SimulatorDeviceSetError::Case& errorCase) {
  if (std::holds_alternative<SimulatorDeviceSetError::SimDeviceSetUnavailable>(errorCase)) {
    return "SimDeviceSet is not present after loading CoreSimulator";
  }
  return "SimDeviceSet did not provide a default device set path";
}

}  // namespace

SimulatorServiceContextError::SimulatorServiceContextError(Case errorCase, std::exception_ptr underlying)
    : Error(describe(errorCase), std::move(underlying)), case_(std::move(errorCase)) {}

SimulatorServiceContextError SimulatorServiceContextError::serviceContextUnavailable(std::string developerDirectory,
                                                                                     std::exception_ptr underlying) {
  return SimulatorServiceContextError(ServiceContextUnavailable{std::move(developerDirectory)}, std::move(underlying));
}

SimulatorServiceContextError SimulatorServiceContextError::defaultDeviceSetUnavailable(std::exception_ptr underlying) {
  return SimulatorServiceContextError(DefaultDeviceSetUnavailable{}, std::move(underlying));
}

SimulatorServiceContextError SimulatorServiceContextError::deviceSetUnavailable(std::string configuration,
                                                                                std::exception_ptr underlying) {
  return SimulatorServiceContextError(DeviceSetUnavailable{std::move(configuration)}, std::move(underlying));
}

SimulatorServiceContextError SimulatorServiceContextError::deviceSetDirectoryCreationFailed(std::string path,
                                                                                            std::error_code reason) {
  return SimulatorServiceContextError(DeviceSetDirectoryCreationFailed{std::move(path), reason});
}

SimulatorServiceContextError SimulatorServiceContextError::deviceSetPathResolutionFailed(std::string path,
                                                                                         int errorNumber) {
  return SimulatorServiceContextError(DeviceSetPathResolutionFailed{std::move(path), errorNumber});
}

SimulatorServiceContextError SimulatorServiceContextError::serviceContextClassUnavailable() {
  return SimulatorServiceContextError(ServiceContextClassUnavailable{});
}

SimulatorServiceContextError SimulatorServiceContextError::noFullXcodeSelected() {
  return SimulatorServiceContextError(NoFullXcodeSelected{});
}

SimulatorDeviceSetError::SimulatorDeviceSetError(Case errorCase)
    : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorDeviceSetError SimulatorDeviceSetError::simDeviceSetUnavailable() {
  return SimulatorDeviceSetError(SimDeviceSetUnavailable{});
}

SimulatorDeviceSetError SimulatorDeviceSetError::defaultPathUnavailable() {
  return SimulatorDeviceSetError(DefaultPathUnavailable{});
}

}  // namespace vn
