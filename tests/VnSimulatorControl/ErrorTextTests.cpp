/*
 * Pins the exact wording of simulator errors and the cause they hand back, and the codes an exit
 * code policy accepts. Two table-driven tests build errors case by case, convert them to the
 * common Error type and compare description() with a literal sentence. The second table also
 * compares underlying() with the exception the error was built from. Any change to a message, down
 * to its punctuation, has to be made here too. The last test needs no errors and shares nothing
 * with the other two.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "VnControlCore/Crashes/CrashLogError.h"
#include "VnControlCore/Xcode/XcodeDirectory.h"
#include "VnControlCore/Xcode/XcodeDirectoryError.h"
#include "VnSimulatorControl/Commands/ExitCodePolicy.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationUninstallError.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlError.h"
#include "VnSimulatorControl/Commands/SimulatorLifecycleError.h"
#include "VnSimulatorControl/Commands/SimulatorMediaError.h"
#include "VnSimulatorControl/Commands/SimulatorStateError.h"
#include "VnSimulatorControl/Configuration/SimulatorRuntimeIndex.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "VnSimulatorControl/Framebuffer/FramebufferError.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/Management/SimulatorSetError.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;

// Makes a cause whose readable text is just the reason, so a sentence that tells its cause ends in
// that word. Two calls with the same reason give two different exceptions, which do not compare
// equal as exception_ptr.
std::exception_ptr because(const char* reason) { return std::make_exception_ptr(std::runtime_error(reason)); }

// Covers both forms of a message that may carry a cause: for "/dev" a null cause ends the sentence
// at the closing quote, while because("broken") adds ": broken". NoFullXcodeSelected differs in
// that its final full stop gives way to the colon, and the nested error then brings its own full
// stop.
TEST(SimulatorErrorTextTests, EachCaseRendersItsSentence) {
  // Errors of many types become the one Error element type, so a single loop can check them. Some
  // expected texts depend on values outside the table: ENOENT and not_a_directory appear as the
  // system's messages, and kToolTimeout must print as 10 seconds, so changing that constant breaks
  // its row. The vnp::fnd::Error row expects the typographic apostrophe in "couldn’t", not the
  // ASCII one.
  const std::vector<std::pair<Error, std::string>> cases = {
      {SimulatorStateError(SimulatorStateError::NotShutdown{"boot", "Booting"}),
       "Simulator must be shut down to boot, but it is in the Booting state"},
      {SimulatorStateError(SimulatorStateError::NotBooted{"record", "Shutdown"}),
       "Simulator must be booted to record, but it is in the Shutdown state"},
      {SimulatorStateError(SimulatorStateError::UnknownState{"prepare for usage"}),
       "Simulator is in an unknown state, cannot prepare for usage"},
      {WeakTargetError::simulator(), "Simulator deallocated"},
      {SimulatorServiceContextError(SimulatorServiceContextError::ServiceContextUnavailable{"/dev", nullptr}),
       "Could not create a SimServiceContext for developer directory '/dev'"},
      {SimulatorServiceContextError(SimulatorServiceContextError::ServiceContextUnavailable{"/dev", because("broken")}),
       "Could not create a SimServiceContext for developer directory '/dev': broken"},
      {SimulatorServiceContextError(SimulatorServiceContextError::DefaultDeviceSetUnavailable{nullptr}),
       "Failed to get default device set"},
      {SimulatorServiceContextError(
           SimulatorServiceContextError::DeviceSetUnavailable{"Pool Config | Set Path x", because("no")}),
       "Could not create underlying device set for configuration Pool Config | Set Path x: no"},
      {SimulatorServiceContextError(SimulatorServiceContextError::DeviceSetDirectoryCreationFailed{
           "a/b", std::make_error_code(std::errc::not_a_directory)}),
       "Failed to create custom SimDeviceSet directory at a/b: Not a directory"},
      {SimulatorServiceContextError(SimulatorServiceContextError::DeviceSetPathResolutionFailed{"a/b", ENOENT}),
       "Failed to get realpath for a/b 'No such file or directory'"},
      {SimulatorServiceContextError(SimulatorServiceContextError::ServiceContextClassUnavailable{}),
       "The SimServiceContext class is not present after loading CoreSimulator."},
      {SimulatorServiceContextError(SimulatorServiceContextError::NoFullXcodeSelected{}),
       "No full Xcode developer directory is selected. Select one with `xcode-select -s` or set DEVELOPER_DIR."},
      {SimulatorServiceContextError(SimulatorServiceContextError::NoFullXcodeSelected{std::make_exception_ptr(
           XcodeDirectoryError(XcodeDirectoryError::XcodeSelectTimedOut{XcodeDirectory::kToolTimeout}))}),
       "No full Xcode developer directory is selected. Select one with `xcode-select -s` or set DEVELOPER_DIR: "
       "`xcode-select -p` did not return the developer directory within 10 seconds."},
      {SimulatorDeviceSetError(SimulatorDeviceSetError::SimDeviceSetUnavailable{}),
       "SimDeviceSet is not present after loading CoreSimulator"},
      {SimulatorDeviceSetError(SimulatorDeviceSetError::DefaultPathUnavailable{}),
       "SimDeviceSet did not provide a default device set path"},
      {SimulatorSetError(SimulatorSetError::ShutdownAfterCreateFailed{because("stuck")}),
       "Could not get newly-created simulator into a shutdown state: stuck"},
      {SimulatorSetError(SimulatorSetError::SimulatorNotInflated{"U"}),
       "Expected simulator with UDID U to be inflated"},
      {SimulatorSetError(SimulatorSetError::SimulatorHasNoSet{"U"}),
       "Simulator with UDID U does not belong to a simulator set"},
      {SimulatorSetError(SimulatorSetError::DeviceCreationFailed{}), "Failed to create device with no error"},
      {SimulatorSetError(SimulatorSetError::DeviceCloneFailed{}), "Failed to clone device with no error"},
      {SimulatorSetError(SimulatorSetError::RemovalTimedOut{}),
       "Timed out waiting for Simulator to be removed from set"},
      {SimulatorConfigurationError(SimulatorConfigurationError::AmbiguousDeviceType{"[a, b]"}),
       "Matching Device Types is ambiguous: [a, b]"},
      {SimulatorLifecycleError(
           SimulatorLifecycleError::OpenURLFailed{"https://x", "D", std::make_exception_ptr(vnp::fnd::Error("E", 3))}),
       "Failed to open URL https://x on simulator D: The operation couldn’t be completed. (E error 3.)"},
      {SimulatorLifecycleError(SimulatorLifecycleError::OpenURLFailed{"https://x", "D", nullptr}),
       "Failed to open URL https://x on simulator D"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the two printed
  // strings show which row failed.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

// Separates two properties: keeping a cause and mentioning it. ClientCreationFailed and
// SurfaceCallbackRegistrationFailed end in ": broken", while the other rows leave the cause out of
// the sentence, yet underlying() must return it for every row.
TEST(SimulatorErrorTextTests, ACauseKeptInACaseIsTheUnderlyingErrorWhetherOrNotTheTextTellsIt) {
  // One cause is shared by the whole table because exception_ptr equality compares the exception
  // object, not its text; a fresh because("broken") in the check below would never match.
  const auto cause = because("broken");
  // The media row also pins how paths are shown: the plain path "/a.png" is rendered as a file URL
  // inside a bracketed list.
  const std::vector<std::pair<Error, std::string>> cases = {
      {SimulatorHIDError(SimulatorHIDError::ClientCreationFailed{"C", cause}),
       "Could not create instance of C: broken"},
      {SimulatorHIDError(SimulatorHIDError::PurpleWorkspacePortUnavailable{cause}),
       "Could not find PurpleWorkspacePort in simulator bootstrap namespace"},
      {SimulatorHIDError(SimulatorHIDError::DTUHIDServiceUnavailable{"svc", cause}),
       "Could not look up the dtuhidd service (svc)"},
      {FramebufferError(FramebufferError::SurfaceCallbackRegistrationFailed{cause}),
       "Failed to register framebuffer surface callbacks: broken"},
      {CrashLogError(CrashLogError::ReadFailed{"/c.ips", cause}), "Failed to read crash log at path /c.ips"},
      {SimulatorMediaError(SimulatorMediaError::AddMediaFailed{{"/a.png"}, cause}),
       "Failed to add media [file:///a.png]"},
      {SimulatorLaunchCtlError(SimulatorLaunchCtlError::StopFailed{"svc", cause}), "Failed to stop service 'svc'"},
      {SimulatorApplicationUninstallError(SimulatorApplicationUninstallError::UninstallFailed{"com.x", cause}),
       "Failed to uninstall 'com.x'"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.description(), text);
    // The sentence is streamed into the failure because a printed exception_ptr would not tell
    // which row it belongs to.
    EXPECT_EQ(error.underlying(), cause) << text;
  }
}

// The allowed set is matched by membership, not as a range: with {0, 3}, 3 passes and 1 fails
// although it lies between them. The unrestricted policy is tried with -1 to show that even a
// negative code passes.
TEST(ExitCodePolicyTests, AcceptsTheAllowedCodesOrAny) {
  ExitCodePolicy allowed = ExitCodePolicy::allowed({0, 3});
  EXPECT_TRUE(allowed.accepts(3));
  EXPECT_FALSE(allowed.accepts(1));
  EXPECT_TRUE(ExitCodePolicy::any().accepts(-1));
}

}  // namespace
