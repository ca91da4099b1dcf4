/*
 * Runs one guest process per request and accepts its reply only when stdout and the process exit
 * code agree. accessibilityAnswer() then takes the accessibility part out of a result, and the
 * persistent transport uses it too.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeOneshotTransport.h"

#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeError.h"

namespace vn {

Task<BridgeExchange> SimulatorFrameworkBridgeOneshotTransport::exchange(BridgeRequest request) const {
  auto arguments = request.arguments();
  const auto output = co_await launcher_->launch(std::move(arguments));
  // With stdout empty the details can only come from stderr, giving for example "exit 3; no
  // output" when that is empty too.
  if (output.stdout.empty()) {
    throw AXBridgeError(
        AXBridgeError::GuestFailure{"exit " + std::to_string(output.exitCode) + "; " +
                                    SimulatorFrameworkBridgeError::failureDetails(output.stderr, output.stdout)});
  }
  auto response = BridgeResponse::decode(output.stdout, request);
  const auto reported = response.result().exitCode();
  // A non-zero code is no failure here when both agree: exit 2 with a reported 2 returns the
  // result, while exit 0 with a reported 2 throws.
  if (output.exitCode != reported) {
    throw AXBridgeError(AXBridgeError::GuestFailure{"process exited with " + std::to_string(output.exitCode) +
                                                    " after reporting " + std::to_string(reported)});
  }
  co_return BridgeExchange{response.result(), static_cast<std::int64_t>(output.stdout.size())};
}

BridgeAXAnswer accessibilityAnswer(const BridgeResult& result) {
  if (auto answer = result.accessibility()) return std::move(*answer);
  throw AXBridgeError(AXBridgeError::GuestFailure{result.error().value_or("accessibility returned no answer")});
}

}  // namespace vn
