// One registration of a handler on a simulator-framework notification manager (a device's or a
// device set's), and the wait for a device to leave a state that is built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Management/TargetState.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceNotifier.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class CoreSimulatorNotifier {
 public:
  using Block = std::function<void(const vnp::cs::NotificationInfo& info)>;

  // Registers the block on the manager, to run on the queue. A manager that is absent or is not a
  // notification manager registers nothing, and the block never runs.
  static std::shared_ptr<CoreSimulatorNotifier> make(const std::shared_ptr<vnp::objc::Object>& notifier,
                                                     vnp::dispatch::Queue queue, Block block);
  // The same on the device's notification manager.
  static std::shared_ptr<CoreSimulatorNotifier> make(const vnp::cs::SimDevice& device, vnp::dispatch::Queue queue,
                                                     Block block);

  // Ends the registration; releasing the notifier does not. Harmless when nothing is registered
  // or it was ended before.
  void terminate() const;

  // 0 when nothing was registered.
  std::uint64_t handle() const { return handle_; }
  const std::shared_ptr<vnp::cs::SimDeviceNotifier>& notifier() const { return notifier_; }

  // Returns once the device is in a state other than `state`: at once when it already is, else at
  // the first state notification that says so. No time limit; cancellation ends it.
  static Task<void> resolveLeavesState(TargetState state, std::shared_ptr<vnp::cs::SimDevice> device);

 private:
  CoreSimulatorNotifier(std::uint64_t handle, std::shared_ptr<vnp::cs::SimDeviceNotifier> notifier)
      : handle_(handle), notifier_(std::move(notifier)) {}

  const std::uint64_t handle_;
  const std::shared_ptr<vnp::cs::SimDeviceNotifier> notifier_;
};

// A device's raw state number as a state; numbers outside the table read as unknown.
TargetState targetState(std::uint64_t rawState);

}  // namespace vn
