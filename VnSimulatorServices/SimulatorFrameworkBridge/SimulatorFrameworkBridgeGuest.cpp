#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"

#include "VnControlCore/Utility/BundledResources.h"
#include "VnControlCore/Utility/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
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

Task<std::string> runSimulatorFrameworkBridge(std::shared_ptr<Simulator> simulator, std::string service,
                                              std::string action, std::vector<std::string> arguments) {
  const auto guest = frameworkBridgePath(*simulator);
  if (!guest) throw SimulatorFrameworkBridgeError::binaryMissing();
  std::vector<std::string> commandLine{service, action};
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  const auto output = co_await simulator->runtimeTools().runHostExecutable(*guest, std::move(commandLine), {});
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
