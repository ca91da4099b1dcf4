#include "VnSimulatorControl/Management/SimulatorSet.h"

#include <algorithm>

#include "VnControlCore/Utility/CollectionInformation.h"
#include "VnControlCore/Utility/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/Commands/SimulatorHIDCommands.h"
#include "VnSimulatorControl/Management/CoreSimulatorNotifier.h"
#include "VnSimulatorControl/Utility/SimulatorControlFrameworkLoader.h"
#include "VnSimulatorControl/Utility/SimulatorQueues.h"
#include "vnp/fnd/UUID.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

// The device of a set's state-change notification; null for anything else.
std::shared_ptr<vnp::cs::SimDevice> changedDevice(const vnp::cs::NotificationInfo& info) {
  auto device = info.find(vnp::cs::kNotificationDeviceKey);
  auto state = info.find(vnp::cs::kNotificationNewStateKey);
  if (device == info.end() || state == info.end()) return nullptr;
  const auto* stateValue = std::get_if<vnp::cf::Value>(&state->second);
  if (!stateValue || !(stateValue->is<std::int64_t>() || stateValue->is<double>())) return nullptr;
  const auto* object = std::get_if<std::shared_ptr<vnp::objc::Object>>(&device->second);
  return object ? vnp::objc::as<vnp::cs::SimDevice>(*object) : nullptr;
}

}  // namespace

std::shared_ptr<SimulatorSet> SimulatorSet::make(SimulatorControlConfiguration configuration,
                                                 std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet,
                                                 std::shared_ptr<TargetSetDelegate> delegate, Logger logger) {
  if (!logger) logger = ControlCoreGlobalConfiguration::defaultLogger();
  SimulatorControlFrameworkLoader::essentialFrameworks().loadPrivateFrameworks(logger);
  std::shared_ptr<SimulatorSet> set(
      new SimulatorSet(std::move(configuration), std::move(deviceSet), std::move(logger)));
  set->setDelegate(std::move(delegate));
  set->startObservingStateChanges();
  return set;
}

SimulatorSet::SimulatorSet(SimulatorControlConfiguration configuration,
                           std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet, Logger logger)
    : configuration_(std::move(configuration)), deviceSet_(std::move(deviceSet)), logger_(std::move(logger)) {}

SimulatorSet::~SimulatorSet() {
  if (stateChangeNotifier_) stateChangeNotifier_->terminate();
  std::lock_guard guard(hidDisconnectsLock_);
  for (const auto& task : hidDisconnects_) task.cancel();
}

vnp::dispatch::Queue SimulatorSet::asyncQueue() const { return defaultQueue(); }

void SimulatorSet::startObservingStateChanges() {
  // A set without a notification manager works, only without state-change notices.
  stateChangeNotifier_ = CoreSimulatorNotifier::make(
      deviceSet_->notificationManager(), workQueue(),
      [weakSet = weak_from_this()](const vnp::cs::NotificationInfo& info) {
        std::shared_ptr<vnp::cs::SimDevice> device = changedDevice(info);
        if (!device) return;
        std::shared_ptr<SimulatorSet> set = weakSet.lock();
        if (!set) return;
        if (std::shared_ptr<Simulator> simulator = set->simulator(device->UDID().UUIDString())) {
          set->deviceStateChanged(simulator);
        }
      });
}

// Runs on the work queue: a connection made before the change is stale after it.
void SimulatorSet::deviceStateChanged(const std::shared_ptr<Simulator>& simulator) {
  disconnectHID(simulator);
  if (std::shared_ptr<TargetSetDelegate> delegate = this->delegate()) delegate->targetUpdated(simulator, *this);
}

void SimulatorSet::disconnectHID(const std::shared_ptr<Simulator>& simulator) {
  auto task = spawn(Strand(), hidCommands(simulator)->disconnect());
  std::lock_guard guard(hidDisconnectsLock_);
  std::erase_if(hidDisconnects_, [](const TaskHandle<void>& running) { return running.isFinished(); });
  hidDisconnects_.push_back(std::move(task));
}

std::shared_ptr<TargetSetDelegate> SimulatorSet::delegate() const {
  std::lock_guard lock(delegateLock_);
  return delegate_.lock();
}

void SimulatorSet::setDelegate(std::shared_ptr<TargetSetDelegate> delegate) {
  std::lock_guard lock(delegateLock_);
  delegate_ = delegate;
}

std::vector<std::shared_ptr<TargetInfo>> SimulatorSet::allTargetInfos() const {
  std::vector<std::shared_ptr<Simulator>> simulators = allSimulators();
  return {simulators.begin(), simulators.end()};
}

std::shared_ptr<TargetInfo> SimulatorSet::target(const std::string& withUDID) const { return simulator(withUDID); }

std::shared_ptr<Simulator> SimulatorSet::vend(const std::shared_ptr<vnp::cs::SimDevice>& device) const {
  return Simulator::fromSimDevice(device, logger_, configuration_.hidEventLogging(),
                                  configuration_.accessibilityTiming());
}

std::shared_ptr<Simulator> SimulatorSet::simulator(std::string_view udid) const {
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
