/*
 * Follows the state changes of one device set and turns its devices into Simulator objects. A
 * notification is decoded into a device and a state number, the device is looked up as a
 * simulator, its older HID connections are dropped in a background task, and then the delegate is
 * told. The set keeps handles to those tasks under a lock, so that close() can await them and the
 * destructor can cancel them. Lookups ask the device set afresh on each call and hold no list of
 * their own.
 */
#include "VnSimulatorControl/Management/SimulatorSet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/CoreSimulatorNotifier.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/UUID.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

// The device of a set's state-change notification and its new raw state; none for anything else.
struct StateChange {
  std::shared_ptr<vnp::cs::SimDevice> device;
  std::uint64_t newState = 0;
};

// Needs both the device and the state key, with values of the expected types; a notification that
// lacks either is ignored. The state may come as an integer or as a real number.
std::optional<StateChange> stateChange(const vnp::cs::NotificationInfo& info) {
  auto device = info.find(vnp::cs::kNotificationDeviceKey);
  auto state = info.find(vnp::cs::kNotificationNewStateKey);
  if (device == info.end() || state == info.end()) return std::nullopt;
  const auto* stateValue = std::get_if<vnp::cf::Value>(&state->second);
  if (!stateValue) return std::nullopt;
  // A number no device state has still counts as a change; it matches no connection's stamp.
  std::uint64_t newState = std::numeric_limits<std::uint64_t>::max();
  if (const auto* integer = stateValue->get<std::int64_t>()) {
    // A negative integer keeps the maximum set above: 3 becomes 3, while -1 stays the largest
    // 64-bit value.
    if (*integer >= 0) newState = static_cast<std::uint64_t>(*integer);
  } else if (const auto* real = stateValue->get<double>()) {
    // Takes a real number only when it is whole and below 2^63, so the cast is well defined. 3.0
    // becomes 3; 2.5 and NaN fail a test and keep the maximum.
    if (*real >= 0 && *real < 0x1p63 && *real == std::floor(*real)) newState = static_cast<std::uint64_t>(*real);
  } else {
    return std::nullopt;
  }
  // The value must hold an object and that object must be a SimDevice; either mismatch leaves
  // simDevice null.
  const auto* object = std::get_if<std::shared_ptr<vnp::objc::Object>>(&device->second);
  auto simDevice = object ? vnp::objc::as<vnp::cs::SimDevice>(*object) : nullptr;
  if (!simDevice) return std::nullopt;
  return StateChange{std::move(simDevice), newState};
}

}  // namespace

std::shared_ptr<SimulatorSet> SimulatorSet::make(SimulatorControlConfiguration configuration,
                                                 std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet,
                                                 std::shared_ptr<TargetSetDelegate> delegate, Logger logger) {
  if (!logger) logger = ControlCoreGlobalConfiguration::defaultLogger();
  configuration.essentialFrameworks()->loadPrivateFrameworks(logger);
  // The constructor is private, which std::make_shared could not reach, so the object is created
  // with new.
  std::shared_ptr<SimulatorSet> set(
      new SimulatorSet(std::move(configuration), std::move(deviceSet), std::move(logger)));
  set->setDelegate(std::move(delegate));
  // Must follow the creation of the shared_ptr, since weak_from_this() is empty inside the
  // constructor. The delegate is already in place, so the first notice can reach it.
  set->startObservingStateChanges();
  return set;
}

SimulatorSet::SimulatorSet(SimulatorControlConfiguration configuration,
                           std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet, Logger logger)
    : configuration_(std::move(configuration)), deviceSet_(std::move(deviceSet)), logger_(std::move(logger)) {}

SimulatorSet::~SimulatorSet() {
  // Ends the registration before the tasks are cancelled. Cancelling does not wait for them;
  // awaiting them is the work of close().
  if (stateChangeNotifier_) stateChangeNotifier_->terminate();
  vnbase::MutexLock guard(hidDisconnectsLock_);
  for (const auto& task : hidDisconnects_) task.cancel();
}

vnp::dispatch::Queue SimulatorSet::asyncQueue() const { return defaultQueue(); }

void SimulatorSet::startObservingStateChanges() {
  // A set without a notification manager works, only without state-change notices.
  stateChangeNotifier_ = CoreSimulatorNotifier::make(
      deviceSet_->notificationManager(), workQueue(),
      [weakSet = weak_from_this()](const vnp::cs::NotificationInfo& info) {
        std::optional<StateChange> change = stateChange(info);
        if (!change) return;
        // The set owns the notifier, so the handler holds it weakly; a strong capture would let
        // the set keep itself alive. A notice that comes after the set is gone stops here.
        std::shared_ptr<SimulatorSet> set = weakSet.lock();
        if (!set) return;
        // The lookup gives null for a device that is not available, and such a change reaches
        // neither the HID connections nor the delegate.
        if (std::shared_ptr<Simulator> simulator = set->simulator(change->device->UDID().UUIDString())) {
          set->deviceStateChanged(simulator, change->newState);
        }
      });
}

// Runs on the work queue: a connection made before the change is stale after it. Notifications
// may be heard after a connection newer than the change was made (right after a boot): which
// connections the change drops is decided here and now, by the state each was started in.
void SimulatorSet::deviceStateChanged(const std::shared_ptr<Simulator>& simulator, std::uint64_t newState) {
  disconnectHID(simulator, newState);
  // The strong reference is taken once and held through the call, so the delegate cannot vanish
  // between the test and its use.
  if (std::shared_ptr<TargetSetDelegate> delegate = this->delegate()) delegate->targetUpdated(simulator, *this);
}

void SimulatorSet::disconnectHID(const std::shared_ptr<Simulator>& simulator, std::uint64_t newState) {
  auto task = spawn(Strand(), hidCommands(simulator)->deviceStateChanged(newState));
  vnbase::MutexLock guard(hidDisconnectsLock_);
  // Clearing out finished tasks before adding the new one keeps the list from growing with every
  // state change.
  std::erase_if(hidDisconnects_, [](const TaskHandle<void>& running) { return running.isFinished(); });
  hidDisconnects_.push_back(std::move(task));
}

Task<void> SimulatorSet::close(double timeout) { return closeOn(shared_from_this(), timeout); }

// Static with the set passed as a shared_ptr, so the coroutine's own frame keeps the set alive
// until it ends.
Task<void> SimulatorSet::closeOn(std::shared_ptr<SimulatorSet> self, double timeout) {
  // Comes first so that the list of disconnects can run dry while it is being awaited.
  if (self->stateChangeNotifier_) self->stateChangeNotifier_->terminate();
  const PollDeadline deadline{timeout, "the HID disconnects of the device set's state changes"};
  try {
    co_await withTimeout(
        timeout, [deadline] { return std::make_exception_ptr(PollTimeoutError(deadline)); }, awaitHIDDisconnects(self));
  } catch (...) {
    // Whatever the wait throws, the timeout included, is logged and goes no further, so the
    // cancelling below is still reached.
    self->logger_->log(errorText(std::current_exception()) + "; cancelling those still running");
  }
  vnbase::MutexLock guard(self->hidDisconnectsLock_);
  // After a wait that finished in time this normally finds nothing; after a timeout it reaches the
  // tasks that are left.
  for (const auto& task : self->hidDisconnects_) task.cancel();
}

// A notice heard just before the registration ended may still start a disconnect: each round takes
// whichever is still running.
Task<void> SimulatorSet::awaitHIDDisconnects(std::shared_ptr<SimulatorSet> self) {
  for (;;) {
    // The handle is copied out so that the lock is released before the co_await. Holding it there
    // would block disconnectHID, which needs the same lock to add a task.
    std::optional<TaskHandle<void>> running;
    {
      vnbase::MutexLock guard(self->hidDisconnectsLock_);
      std::erase_if(self->hidDisconnects_, [](const TaskHandle<void>& task) { return task.isFinished(); });
      if (!self->hidDisconnects_.empty()) running = self->hidDisconnects_.front();
    }
    if (!running) co_return;
    try {
      co_await running->value();
    } catch (...) {
      // A disconnect that failed has ended all the same.
    }
    // The catch above swallows a cancellation as well, so this check gives the loop a way to stop
    // when the time is up.
    co_await checkCancellation();
  }
}

std::shared_ptr<TargetSetDelegate> SimulatorSet::delegate() const {
  vnbase::MutexLock lock(delegateLock_);
  // Null when no delegate was set or when it has been destroyed, so callers must test the result.
  return delegate_.lock();
}

void SimulatorSet::setDelegate(std::shared_ptr<TargetSetDelegate> delegate) {
  vnbase::MutexLock lock(delegateLock_);
  delegate_ = delegate;
}

std::vector<std::shared_ptr<TargetInfo>> SimulatorSet::allTargetInfos() const {
  std::vector<std::shared_ptr<Simulator>> simulators = allSimulators();
  // A vector of Simulator pointers does not convert to one of TargetInfo pointers, so the elements
  // are converted one by one through the iterators.
  return {simulators.begin(), simulators.end()};
}

std::shared_ptr<TargetInfo> SimulatorSet::target(const std::string& withUDID) const { return simulator(withUDID); }

std::shared_ptr<Simulator> SimulatorSet::vend(const std::shared_ptr<vnp::cs::SimDevice>& device) const {
  return Simulator::fromSimDevice(device, logger_, configuration_.hidEventLogging(),
                                  configuration_.accessibilityTiming(), configuration_.hidQueueTarget());
}

std::shared_ptr<Simulator> SimulatorSet::simulator(std::string_view udid) const {
  // Parsing the text first makes the lookup compare UUID values and not spelling; text that is not
  // a UUID gives null.
  std::optional<vnp::fnd::UUID> uuid = vnp::fnd::UUID::fromString(udid);
  if (!uuid) return nullptr;
  std::map<vnp::fnd::UUID, std::shared_ptr<vnp::cs::SimDevice>> devices = deviceSet_->devicesByUDID();
  auto entry = devices.find(*uuid);
  if (entry == devices.end() || !entry->second || !entry->second->available()) return nullptr;
  return vend(entry->second);
}

std::vector<std::shared_ptr<Simulator>> SimulatorSet::allSimulators() const {
  std::vector<std::shared_ptr<Simulator>> simulators;
  for (const auto& device : deviceSet_->availableDevices()) {
    if (device) simulators.push_back(vend(device));
  }
  // The stable sort leaves simulators that compare as equal in the order in which the device set
  // listed them.
  std::stable_sort(simulators.begin(), simulators.end(),
                   [](const auto& lhs, const auto& rhs) { return lhs->compare(*rhs) < 0; });
  return simulators;
}

std::string SimulatorSet::description() const {
  std::vector<std::string> descriptions;
  for (const auto& simulator : allSimulators()) descriptions.push_back(simulator->description());
  return CollectionInformation::oneLineDescription(descriptions);
}

}  // namespace vn
