// A simulator's user notifications: pushes delivered through the device itself, and the
// notifications an application has received, listed or cleared by the guest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorServices/Commands/DeliveredNotification.h"
#include "VnSimulatorServices/Commands/GuestCommandRunner.h"

namespace vn {

class Simulator;

class SimulatorNotificationCommands {
 public:
  static constexpr const char* kPushSelector = "sendPushNotificationForBundleID:jsonPayload:error:";

  // Guest commands take the simulator's own road unless a runner is given.
  explicit SimulatorNotificationCommands(std::shared_ptr<Simulator> simulator, GuestCommandRunner runner = {});

  const std::shared_ptr<Simulator>& simulator() const { return simulator_; }

  // The payload is checked before the device is asked: UTF-8, then JSON (the parser's own
  // error), then a top-level object.
  Task<void> sendPush(std::string bundleID, std::string jsonPayload);
  Task<std::vector<DeliveredNotification>> deliveredNotifications(std::string bundleID);
  Task<void> clearDeliveredNotifications(std::string bundleID);

 private:
  std::shared_ptr<Simulator> simulator_;
  GuestCommandRunner runner_;
};

// The notification commands of the simulator; a new value on each call.
SimulatorNotificationCommands notification(std::shared_ptr<Simulator> simulator);

}  // namespace vn
