/*
 * Turns each failure case into the sentence shown to the user. Device set path failures have fixed
 * texts, while service context failures build a sentence from the case's fields and then have the
 * underlying error, if there is one, joined to it.
 */
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"

#include <cstring>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string SimulatorDeviceSetErrorCases::describe(const Case& errorCase) {
  if (std::holds_alternative<SimulatorDeviceSetError::SimDeviceSetUnavailable>(errorCase)) {
    return "SimDeviceSet is not present after loading CoreSimulator";
  }
  // Reached by whatever is not the first case, so a third alternative added to the variant would
  // get this text without a compile error.
  return "SimDeviceSet did not provide a default device set path";
}

std::string SimulatorServiceContextErrorCases::describe(const Case& errorCase) {
  using E = SimulatorServiceContextError;
  // All the lambdas must return std::string for the visit to compile, hence the wrapped literals.
  // An alternative without a lambda is a compile error.
  const std::string sentence = std::visit(
      Overloaded{
          [](const E::ServiceContextUnavailable& c) {
            return "Could not create a SimServiceContext for developer directory '" + c.developerDirectory + "'";
          },
          [](const E::DefaultDeviceSetUnavailable&) { return std::string("Failed to get default device set"); },
          [](const E::DeviceSetUnavailable& c) {
            return "Could not create underlying device set for configuration " + c.configuration;
          },
          [](const E::DeviceSetDirectoryCreationFailed& c) {
            return "Failed to create custom SimDeviceSet directory at " + c.path;
          },
          [](const E::DeviceSetPathResolutionFailed& c) {
            // The system's reason is part of the sentence: ENOENT for /x reads "Failed to get
            // realpath for /x 'No such file or directory'".
            return "Failed to get realpath for " + c.path + " '" + std::strerror(c.errorNumber) + "'";
          },
          [](const E::ServiceContextClassUnavailable&) {
            return std::string("The SimServiceContext class is not present after loading CoreSimulator.");
          },
          [](const E::NoFullXcodeSelected& c) {
            // The lookup's reason, when there is one, follows in place of the full stop.
            return std::string(
                       "No full Xcode developer directory is selected. Select one with `xcode-select -s` or set "
                       "DEVELOPER_DIR") +
                   (c.underlying ? "" : ".");
          },
      },
      errorCase);
  return withUnderlyingError(sentence, underlyingOf(errorCase));
}

}  // namespace vn
