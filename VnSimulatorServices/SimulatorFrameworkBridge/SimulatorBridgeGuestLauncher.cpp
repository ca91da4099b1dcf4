/*
 * Runs the guest once, either straight from its own path or, given a bundle identity, from a
 * staged path in a temporary directory. Both ways end in runGuestOnce.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorBridgeGuestLauncher.h"

#include <filesystem>

#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeStaging.h"

namespace vn {

namespace {

// Takes its parameters by value so that the coroutine's frame owns them after the lambda that
// started it has returned.
Task<InSimulatorToolOutput> runStaged(std::shared_ptr<Simulator> simulator, std::string guest,
                                      std::string bundleIdentity, std::vector<std::string> arguments,
                                      std::filesystem::path stagingDirectory) {
  const auto staged = SimulatorFrameworkBridgeStaging::stagedExecutablePath(guest, bundleIdentity, stagingDirectory);
  co_return co_await runGuestOnce(simulator, staged, std::move(arguments));
}

}  // namespace

Task<InSimulatorToolOutput> SimulatorBridgeGuestLauncher::launch(std::vector<std::string> arguments) {
  const auto guest = frameworkBridgePath(*simulator_);
  // Checked before a directory is made, so a missing guest costs no staging.
  if (!guest) throw SimulatorFrameworkBridgeError(SimulatorFrameworkBridgeError::BinaryMissing{});
  if (!bundleIdentity_) co_return co_await runGuestOnce(simulator_, *guest, std::move(arguments));
  TemporaryDirectory::Body<InSimulatorToolOutput> body =
      [simulator = simulator_, guest = *guest, identity = *bundleIdentity_,
       arguments = std::move(arguments)](std::filesystem::path directory) {
        // The lambda is not mutable, so its captures are copied here; directory is the call's own
        // and can be moved.
        return runStaged(simulator, guest, identity, arguments, std::move(directory));
      };
  co_return co_await simulator_->temporaryDirectory().withTemporaryDirectory<InSimulatorToolOutput>(std::move(body));
}

}  // namespace vn
