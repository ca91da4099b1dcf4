#include "VnSimulatorControl/Simulator/CoreSimulatorNotifier.h"

#include <limits>
#include <optional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

constexpr const char* kResolveStateQueueLabel = "com.quorvel.vnsimulatorcontrol.resolve_state";

// The raw state of a "device_state" notification; no value for any other notification.
std::optional<std::uint64_t> newStateNumber(const vnp::cs::NotificationInfo& info) {
  auto kind = info.find(vnp::cs::kNotificationKey);
  if (kind == info.end()) return std::nullopt;
  const auto* kindValue = std::get_if<vnp::cf::Value>(&kind->second);
  const std::string* kindText = kindValue ? kindValue->get<std::string>() : nullptr;
  if (!kindText || *kindText != vnp::cs::kNotificationDeviceState) return std::nullopt;
  auto state = info.find(vnp::cs::kNotificationNewStateKey);
  if (state == info.end()) return std::nullopt;
  const auto* stateValue = std::get_if<vnp::cf::Value>(&state->second);
  if (!stateValue) return std::nullopt;
  if (const std::int64_t* number = stateValue->get<std::int64_t>()) return static_cast<std::uint64_t>(*number);
  if (const double* number = stateValue->get<double>()) {
    if (*number >= 0 && *number < 18446744073709551616.0) return static_cast<std::uint64_t>(*number);
    return std::numeric_limits<std::uint64_t>::max();
  }
  return std::nullopt;
}

// One wait to leave a state: finished once, by a qualifying notification, the device's current
// state or cancellation, whichever comes first; finishing ends the registration.
class StateChangeWaiter {
 public:
  // Keeps the registration, or ends it at once when the wait has finished meanwhile.
  void attach(std::shared_ptr<CoreSimulatorNotifier> notifier) {
    {
      vnbase::MutexLock lock(mutex_);
      if (!finished_) {
        notifier_ = std::move(notifier);
        return;
      }
    }
    notifier->terminate();
  }

  // Only the first call counts. The registration ends and the waiter resumes outside the lock.
  void finish(std::exception_ptr error) {
    std::shared_ptr<CoreSimulatorNotifier> notifier;
    {
      vnbase::MutexLock lock(mutex_);
      if (finished_) return;
      finished_ = true;
      notifier = std::move(notifier_);
    }
    if (notifier) notifier->terminate();
    if (error) {
      left_.fail(std::move(error));
    } else {
      left_.happen();
    }
  }

  Task<void> wait() const { return left_.wait(); }

 private:
  vnbase::Mutex mutex_;
  std::shared_ptr<CoreSimulatorNotifier> notifier_ VN_GUARDED_BY(mutex_);
  bool finished_ VN_GUARDED_BY(mutex_) = false;
  AsyncEvent<> left_;
};

}  // namespace

TargetState targetState(std::uint64_t rawState) {
  return targetStateFromRawValue(rawState).value_or(TargetState::unknown);
}

std::shared_ptr<CoreSimulatorNotifier> CoreSimulatorNotifier::make(const std::shared_ptr<vnp::objc::Object>& notifier,
                                                                   vnp::dispatch::Queue queue, Block block) {
  auto manager = vnp::objc::as<vnp::cs::SimDeviceNotifier>(notifier);
  if (!manager) return std::shared_ptr<CoreSimulatorNotifier>(new CoreSimulatorNotifier(0, nullptr));
  const std::uint64_t handle = manager->registerNotificationHandlerOnQueue(
      std::move(queue), [block = std::move(block)](const std::optional<vnp::cs::NotificationInfo>& info) {
        block(info.value_or(vnp::cs::NotificationInfo{}));
      });
  return std::shared_ptr<CoreSimulatorNotifier>(new CoreSimulatorNotifier(handle, std::move(manager)));
}

std::shared_ptr<CoreSimulatorNotifier> CoreSimulatorNotifier::make(const vnp::cs::SimDevice& device,
                                                                   vnp::dispatch::Queue queue, Block block) {
  return make(device.notificationManager(), std::move(queue), std::move(block));
}

void CoreSimulatorNotifier::terminate() const {
  if (!notifier_) return;
  vnp::fnd::ErrorRef ignored;
  notifier_->unregisterNotificationHandler(handle_, &ignored);
}

Task<void> CoreSimulatorNotifier::resolveLeavesState(TargetState state, std::shared_ptr<vnp::cs::SimDevice> device) {
  // A task cancelled already registers nothing.
  co_await checkCancellation();
  auto waiter = std::make_shared<StateChangeWaiter>();
  auto notifier = make(*device, vnp::dispatch::Queue(kResolveStateQueueLabel),
                       [state, weakWaiter = std::weak_ptr(waiter)](const vnp::cs::NotificationInfo& info) {
                         std::optional<std::uint64_t> number = newStateNumber(info);
                         if (!number) return;
                         std::optional<TargetState> newState = targetStateFromRawValue(*number);
                         if (newState == state) return;
                         if (auto waiter = weakWaiter.lock()) waiter->finish(nullptr);
                       });
  waiter->attach(std::move(notifier));
  // The device may have left the state before the registration was made; no notification tells
  // of that change any more.
  if (targetState(device->state()) != state) waiter->finish(nullptr);

  std::exception_ptr failure;
  try {
    co_await waiter->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  // After a cancellation the registration is still there.
  waiter->finish(failure);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vn
