/*
 * Builds two kinds of errors, one for the simulator service context and one for looking up the
 * default device set path. A caller goes through a static factory, which pairs a case value with a
 * finished English sentence and hands both to a private constructor. The sentence goes to the
 * Error base and the case stays in the object, so code can branch on errorCase() without parsing
 * text. Nothing is thrown here; each factory returns the error by value and the caller decides
 * what to do with it.
 */
#include "VnSimulatorControl/Management/SimulatorServiceContextError.h"

#include "VnControlCore/Utility/Error.h"

namespace vn {

// The text is taken by value and moved into the base. The case is kept apart from it, so rewording
// a message does not affect code that tests the case.
SimulatorServiceContextError::SimulatorServiceContextError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(errorCase) {}

SimulatorServiceContextError::~SimulatorServiceContextError() = default;

SimulatorServiceContextError SimulatorServiceContextError::serviceContextUnavailable(
    std::string developerDirectory, std::optional<std::string> reason) {
  // The reason is optional here, so joining it to the sentence is left to withUnderlyingReason
  // instead of a plain concatenation.
  return SimulatorServiceContextError(
      Case::serviceContextUnavailable,
      withUnderlyingReason("Could not create a SimServiceContext for developer directory '" + developerDirectory + "'", reason));
}

SimulatorServiceContextError SimulatorServiceContextError::defaultDeviceSetUnavailable(
    std::optional<std::string> reason) {
  return SimulatorServiceContextError(Case::defaultDeviceSetUnavailable,
                                      withUnderlyingReason("Failed to get default device set", reason));
}

SimulatorServiceContextError SimulatorServiceContextError::deviceSetUnavailable(std::string configuration,
                                                                                std::optional<std::string> reason) {
  return SimulatorServiceContextError(
      Case::deviceSetUnavailable,
      withUnderlyingReason("Could not create underlying device set for configuration " + configuration, reason));
}

SimulatorServiceContextError SimulatorServiceContextError::deviceSetDirectoryCreationFailed(std::string path,
                                                                                            std::string reason) {
  // The reason is required and is appended as it stands: path "/tmp/set" and reason "denied" give
  // "Failed to create custom SimDeviceSet directory at /tmp/set: denied".
  return SimulatorServiceContextError(Case::deviceSetDirectoryCreationFailed,
                                      "Failed to create custom SimDeviceSet directory at " + path + ": " + reason);
}

SimulatorServiceContextError SimulatorServiceContextError::deviceSetPathResolutionFailed(std::string path,
                                                                                         std::string reason) {
  // The reason ends up in single quotes after the path: "/tmp/set" and "denied" give "Failed to
  // get realpath for /tmp/set 'denied'".
  return SimulatorServiceContextError(Case::deviceSetPathResolutionFailed,
                                      "Failed to get realpath for " + path + " '" + reason + "'");
}

SimulatorServiceContextError SimulatorServiceContextError::serviceContextClassUnavailable() {
  return SimulatorServiceContextError(Case::serviceContextClassUnavailable,
                                      "The SimServiceContext class is not present after loading CoreSimulator.");
}

SimulatorServiceContextError SimulatorServiceContextError::noFullXcodeSelected() {
  return SimulatorServiceContextError(Case::noFullXcodeSelected,
                                      "No full Xcode developer directory is selected. Select one with `xcode-select "
                                      "-s` or set DEVELOPER_DIR.");
}

SimulatorDeviceSetError::SimulatorDeviceSetError(Case errorCase, std::string description)
    : Error(std::move(description)), case_(errorCase) {}

SimulatorDeviceSetError::~SimulatorDeviceSetError() = default;

// Takes no reason: the sentence is fixed, so two errors of this case differ in nothing.
SimulatorDeviceSetError SimulatorDeviceSetError::simDeviceSetUnavailable() {
  return SimulatorDeviceSetError(Case::simDeviceSetUnavailable,
                                 "SimDeviceSet is not present after loading CoreSimulator");
}

SimulatorDeviceSetError SimulatorDeviceSetError::defaultPathUnavailable() {
  return SimulatorDeviceSetError(Case::defaultPathUnavailable,
                                 "SimDeviceSet did not provide a default device set path");
}

}  // namespace vn
