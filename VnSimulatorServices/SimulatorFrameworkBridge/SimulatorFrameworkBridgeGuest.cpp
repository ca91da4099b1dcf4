#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"

#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Utility/BundledResources.h"
#include "VnControlCore/Utility/UnicodeText.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"

namespace vn {

namespace {

std::string guestName(ProductFamily family) {
  switch (family) {
    case ProductFamily::appleTV:
      return "SimulatorFrameworkBridge-tvOS";
    case ProductFamily::appleWatch:
      return "SimulatorFrameworkBridge-watchOS";
    default:
      return "SimulatorFrameworkBridge-iOS";
  }
}

}  // namespace

std::optional<std::string> frameworkBridgePath(const Simulator& simulator) {
  return BundledResources::path(guestName(simulator.productFamily()), true);
}

Task<InSimulatorToolOutput> runGuestOnce(std::shared_ptr<Simulator> simulator, std::string executable,
                                         std::vector<std::string> arguments) {
  // A guest that never ends would hold its caller (and the front end's command loop) for good.
  const double limit = simulator->accessibilityTiming().queryTimeout;
  co_return co_await withTimeout<InSimulatorToolOutput>(
      limit, [limit] { return std::make_exception_ptr(AXBridgeError::guestNotAnswering(limit)); },
      simulator->runtimeTools().runHostExecutable(std::move(executable), std::move(arguments), {}));
}

Task<std::string> runSimulatorFrameworkBridge(std::shared_ptr<Simulator> simulator, std::string service,
                                              std::string action, std::vector<std::string> arguments) {
  const auto guest = frameworkBridgePath(*simulator);
  if (!guest) throw SimulatorFrameworkBridgeError::binaryMissing();
  std::vector<std::string> commandLine{service, action};
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  const auto output = co_await runGuestOnce(simulator, *guest, std::move(commandLine));
  if (output.exitCode != 0) {
    throw SimulatorFrameworkBridgeError::commandFailed(
        service + " " + action, output.exitCode,
        SimulatorFrameworkBridgeError::failureDetails(output.stderr, output.stdout));
  }
  simulator->logger()->log("SimulatorFrameworkBridge " + service + " " + action + " completed successfully");
  const std::string text(output.stdout.begin(), output.stdout.end());
  co_return isValidUTF8(text) ? text : std::string();
}

}  // namespace vn
