/*
 * Sends pushes by calling the simulator's device on a queue, and lists or clears received
 * notifications by sending bridge commands through the stored runner. A push payload passes
 * through successive checks inside the queued block, and each failure is thrown out of it to the
 * awaiting caller. Listing hands the runner's text to the record parser, while clearing discards
 * the output.
 */
#include "VnSimulatorServices/Commands/SimulatorNotificationCommands.h"

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorNotificationError.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/JSONSerialization.h"

namespace vn {

namespace {

// Takes the runner and bundle ID by value so that the coroutine frame owns them; the commands
// object that started it may be gone when it resumes.
Task<std::vector<DeliveredNotification>> delivered(GuestCommandRunner runner, std::string bundleID) {
  const std::string output =
      co_await runner(BridgeCommand::notifications(BridgeCommand::Notifications::delivered(std::move(bundleID))));
  co_return DeliveredNotification::records(output);
}

Task<void> cleared(GuestCommandRunner runner, std::string bundleID) {
  co_await runner(BridgeCommand::notifications(BridgeCommand::Notifications::clearDelivered(std::move(bundleID))));
}

}  // namespace

SimulatorNotificationCommands::SimulatorNotificationCommands(std::shared_ptr<Simulator> simulator,
                                                             GuestCommandRunner runner)
    : simulator_(std::move(simulator)), runner_(std::move(runner)) {
  // An empty std::function tests false, so the default argument lands here. The member is passed
  // because the constructor's parameter has already been moved from.
  if (!runner_) runner_ = simulatorGuestCommands(simulator_);
}

Task<void> SimulatorNotificationCommands::sendPush(std::string bundleID, std::string jsonPayload) {
  // Captures the device and both strings rather than this, so the queued block does not depend on
  // the commands object.
  return perform(deviceCallQueue(), [device = simulator_->device(), bundleID = std::move(bundleID),
                                     jsonPayload = std::move(jsonPayload)] {
    // A C++ string holds any bytes: only well-formed UTF-8 is a payload.
    if (!isValidUTF8(jsonPayload)) throw SimulatorNotificationError(SimulatorNotificationError::JSONNotUTF8{});
    vnp::fnd::ErrorRef error;
    auto payload =
        vnp::fnd::JSONSerialization::JSONObjectWithData(jsonPayload, vnp::fnd::JSONSerialization::none, &error);
    if (!payload) {
      // The parser's own error wins; the fallback keeps a missing payload from being dereferenced
      // below when no error was filled in.
      if (error) throw *error;
      throw vnp::fnd::Error(vnp::fnd::kCocoaErrorDomain, 3840);
    }
    // A top-level array such as [1] parses but gives a null pointer here. The pointer refers into
    // payload, which stays in scope through the device call.
    const auto* dictionary = payload->get<vnp::cf::Dict>();
    if (!dictionary) throw SimulatorNotificationError(SimulatorNotificationError::JSONNotADictionary{});
    VnObjCExceptionGuard::guarded([&] {
      if (!device->respondsToSelector(kPushSelector))
        throw SimulatorNotificationError(SimulatorNotificationError::SelectorUnavailable{});
      vnp::fnd::ErrorRef refusal;
      // Leaves only the guarded lambda; a false result goes on to throw the device's error, or a
      // generic one when none was set.
      if (device->sendPushNotificationForBundleID(bundleID, *dictionary, &refusal)) return;
      if (refusal) throw *refusal;
      throw vnp::fnd::Error(vnp::cs::kSimErrorDomain, 0,
                            {{vnp::fnd::kLocalizedDescriptionKey, std::string(kPushSelector) + " failed"}});
    });
  });
}

Task<std::vector<DeliveredNotification>> SimulatorNotificationCommands::deliveredNotifications(std::string bundleID) {
  return delivered(runner_, std::move(bundleID));
}

Task<void> SimulatorNotificationCommands::clearDeliveredNotifications(std::string bundleID) {
  return cleared(runner_, std::move(bundleID));
}

SimulatorNotificationCommands notification(std::shared_ptr<Simulator> simulator) {
  return SimulatorNotificationCommands(std::move(simulator));
}

}  // namespace vn
