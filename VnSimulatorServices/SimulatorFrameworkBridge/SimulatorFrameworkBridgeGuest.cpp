/*
 * Chooses the guest executable for a simulator and runs commands on it along two roads. A typed
 * BridgeCommand goes through frameworkBridge(), which sends it to a oneshot run or to the shared
 * persistent transport and rewraps transport failures as SimulatorFrameworkBridgeError. The
 * service and action form starts the shipped executable directly through runGuestOnce() and reads
 * its raw output. Both overloads of runSimulatorFrameworkBridge() turn a non-zero exit code into
 * CommandFailed.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"

#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Files/BundledResources.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeTransportsByScope.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorBridgeGuestLauncher.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeOneshotTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeRoute.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

std::string guestName(ProductFamily family) {
  switch (family) {
    case ProductFamily::appleTV:
      return "SimulatorFrameworkBridge-tvOS";
    case ProductFamily::appleWatch:
      return "SimulatorFrameworkBridge-watchOS";
    // Families other than the two above get the iOS guest, so a family added later lands here
    // unless it has its own case.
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
  // The limit is captured by value, so the error reports the same number of seconds that bounded
  // the run.
  co_return co_await withTimeout<InSimulatorToolOutput>(
      limit, [limit] { return std::make_exception_ptr(AXBridgeError(AXBridgeError::GuestNotAnswering{limit})); },
      simulator->runtimeTools().runHostExecutable(std::move(executable), std::move(arguments), {}));
}

Task<BridgeResult> frameworkBridge(std::shared_ptr<Simulator> simulator, BridgeCommand command) {
  // A new UUID goes into each request, and the same request object is later used to decode the
  // reply.
  const BridgeRequest request(command, vnp::fnd::UUID().UUIDString());
  const SimulatorFrameworkBridgeRoute route = SimulatorFrameworkBridgeRoute::of(command);
  std::exception_ptr failure;
  try {
    // The oneshot road builds a launcher and a transport for this one request under the route's
    // bundle identity; nothing is kept for the next command.
    if (const auto* oneshot = std::get_if<SimulatorFrameworkBridgeRoute::Oneshot>(&route.value)) {
      const SimulatorFrameworkBridgeOneshotTransport transport(
          std::make_shared<SimulatorBridgeGuestLauncher>(simulator, oneshot->bundleIdentity));
      const BridgeExchange exchanged = co_await transport.exchange(request);
      co_return exchanged.result;
    }
    const auto transport = frameworkBridgeTransport(simulator, BridgeServiceScope::shared);
    const BridgeExchange exchanged = co_await transport->exchange(request);
    co_return exchanged.result;
  } catch (const AXBridgeError& error) {
    if (std::holds_alternative<AXBridgeError::BridgeUnavailable>(error.value())) {
      failure = std::make_exception_ptr(SimulatorFrameworkBridgeError(SimulatorFrameworkBridgeError::BinaryMissing{}));
    } else {
      // current_exception() has to be taken inside the handler, where it still refers to the
      // caught error; TransportFailed then keeps that error for its description.
      failure = std::make_exception_ptr(SimulatorFrameworkBridgeError(
          SimulatorFrameworkBridgeError::TransportFailed{serviceAndAction(command), std::current_exception()}));
    }
  }
  std::rethrow_exception(failure);
}

Task<std::string> runSimulatorFrameworkBridge(std::shared_ptr<Simulator> simulator, BridgeCommand command) {
  const BridgeResult result = co_await frameworkBridge(simulator, command);
  std::string output = result.reportedOutput();
  // Here the exit code is the one the guest reported in its reply, and the output is read before
  // the check so that the error can carry it.
  if (result.exitCode() != 0) {
    throw SimulatorFrameworkBridgeError(
        SimulatorFrameworkBridgeError::CommandFailed{serviceAndAction(command), result.exitCode(), std::move(output)});
  }
  co_return output;
}

Task<std::string> runSimulatorFrameworkBridge(std::shared_ptr<Simulator> simulator, std::string service,
                                              std::string action, std::vector<std::string> arguments) {
  // The path is resolved before anything is launched, so a missing guest fails with BinaryMissing
  // and starts no process.
  const auto guest = frameworkBridgePath(*simulator);
  if (!guest) throw SimulatorFrameworkBridgeError(SimulatorFrameworkBridgeError::BinaryMissing{});
  std::vector<std::string> commandLine{service, action};
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  // This road does not pass through frameworkBridge(), so a run that exceeds its limit surfaces as
  // a plain AXBridgeError, not as TransportFailed.
  const auto output = co_await runGuestOnce(simulator, *guest, std::move(commandLine));
  if (output.exitCode != 0) {
    throw SimulatorFrameworkBridgeError(SimulatorFrameworkBridgeError::CommandFailed{
        service + " " + action, output.exitCode,
        SimulatorFrameworkBridgeError::failureDetails(output.stderr, output.stdout)});
  }
  simulator->logger()->log("SimulatorFrameworkBridge " + service + " " + action + " completed successfully");
  // The bytes are checked as a whole: output that is not valid UTF-8 gives an empty string
  // although the command succeeded.
  const std::string text(output.stdout.begin(), output.stdout.end());
  co_return isValidUTF8(text) ? text : std::string();
}

}  // namespace vn
