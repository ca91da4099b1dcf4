#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "VnSimulatorControl/Management/SimulatorSetError.h"
#include "VnSimulatorControl/Vocabulary/ExitCodePolicy.h"
#include "VnSimulatorControl/Vocabulary/SimulatorStateError.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;

std::exception_ptr because(const char* reason) { return std::make_exception_ptr(std::runtime_error(reason)); }

TEST(SimulatorErrorTextTests, EachCaseRendersItsSentence) {
  const std::vector<std::pair<Error, std::string>> cases = {
      {SimulatorStateError::notShutdown("boot", "Booting"),
       "Simulator must be shut down to boot, but it is in the Booting state"},
      {SimulatorStateError::notBooted("record", "Shutdown"),
       "Simulator must be booted to record, but it is in the Shutdown state"},
      {SimulatorStateError::unknownState("prepare for usage"),
       "Simulator is in an unknown state, cannot prepare for usage"},
      {WeakTargetError::simulator(), "Simulator deallocated"},
      {SimulatorServiceContextError::serviceContextUnavailable("/dev", nullptr),
       "Could not create a SimServiceContext for developer directory '/dev'"},
      {SimulatorServiceContextError::serviceContextUnavailable("/dev", because("broken")),
       "Could not create a SimServiceContext for developer directory '/dev': broken"},
      {SimulatorServiceContextError::defaultDeviceSetUnavailable(nullptr), "Failed to get default device set"},
      {SimulatorServiceContextError::deviceSetUnavailable("Pool Config | Set Path x", because("no")),
       "Could not create underlying device set for configuration Pool Config | Set Path x: no"},
      {SimulatorServiceContextError::deviceSetDirectoryCreationFailed("a/b",
                                                                      std::make_error_code(std::errc::not_a_directory)),
       "Failed to create custom SimDeviceSet directory at a/b: Not a directory"},
      {SimulatorServiceContextError::deviceSetPathResolutionFailed("a/b", ENOENT),
       "Failed to get realpath for a/b 'No such file or directory'"},
      {SimulatorServiceContextError::serviceContextClassUnavailable(),
       "The SimServiceContext class is not present after loading CoreSimulator."},
      {SimulatorServiceContextError::noFullXcodeSelected(),
       "No full Xcode developer directory is selected. Select one with `xcode-select -s` or set DEVELOPER_DIR."},
      {SimulatorDeviceSetError::simDeviceSetUnavailable(), "SimDeviceSet is not present after loading CoreSimulator"},
      {SimulatorDeviceSetError::defaultPathUnavailable(), "SimDeviceSet did not provide a default device set path"},
      {SimulatorSetError::shutdownAfterCreateFailed(because("stuck")),
       "Could not get newly-created simulator into a shutdown state: stuck"},
      {SimulatorSetError::simulatorNotInflated("U"), "Expected simulator with UDID U to be inflated"},
      {SimulatorSetError::simulatorHasNoSet("U"), "Simulator with UDID U does not belong to a simulator set"},
      {SimulatorSetError::deviceCreationFailed(), "Failed to create device with no error"},
      {SimulatorSetError::deviceCloneFailed(), "Failed to clone device with no error"},
      {SimulatorSetError::removalTimedOut(), "Timed out waiting for Simulator to be removed from set"},
      {SimulatorConfigurationError::ambiguousDeviceType("[a, b]"), "Matching Device Types is ambiguous: [a, b]"},
      {SimulatorLifecycleError::openURLFailed("https://x", "D", std::make_exception_ptr(vnp::fnd::Error("E", 3))),
       "Failed to open URL https://x on simulator D: The operation couldn’t be completed. (E error 3.)"},
      {SimulatorLifecycleError::openURLFailed("https://x", "D", nullptr),
       "Failed to open URL https://x on simulator D"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(ExitCodePolicyTests, AcceptsTheAllowedCodesOrAny) {
  ExitCodePolicy allowed = ExitCodePolicy::allowed({0, 3});
  EXPECT_TRUE(allowed.accepts(3));
  EXPECT_FALSE(allowed.accepts(1));
  EXPECT_TRUE(ExitCodePolicy::any().accepts(-1));
}

}  // namespace
