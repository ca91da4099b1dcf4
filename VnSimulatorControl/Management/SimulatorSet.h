// One device set: the user's default set or one at a custom path. Finds and lists its simulators,
// follows their state changes, and creates, clones, shuts down and deletes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Management/TargetSet.h"
#include "VnSimulatorControl/Configuration/SimulatorConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorControlConfiguration.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class CoreSimulatorNotifier;

class SimulatorSet : public TargetSet, public std::enable_shared_from_this<SimulatorSet> {
 public:
  // Loads the simulator framework (failing with the loader's error) and starts following the
  // set's state changes. An absent logger means the process default.
  static std::shared_ptr<SimulatorSet> make(SimulatorControlConfiguration configuration,
                                            std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet,
                                            std::shared_ptr<TargetSetDelegate> delegate, Logger logger);
  ~SimulatorSet() override;
  SimulatorSet(const SimulatorSet&) = delete;
  SimulatorSet& operator=(const SimulatorSet&) = delete;

  const SimulatorControlConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<vnp::cs::SimDeviceSet>& deviceSet() const { return deviceSet_; }
  const Logger& logger() const { return logger_; }
  // Held weakly; told on the work queue when a simulator of the set changes state.
  std::shared_ptr<TargetSetDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<TargetSetDelegate> delegate) override;
  // The queue of the state-change handler.
  vnp::dispatch::Queue workQueue() const { return vnp::dispatch::Queue::main(); }
  // The queue of create and clone completions.
  vnp::dispatch::Queue asyncQueue() const;

  // The interned simulator of an available device of the set, found by UDID in either case;
  // absent for anything else.
  std::shared_ptr<Simulator> simulator(std::string_view udid) const;
  // The available simulators in target order.
  std::vector<std::shared_ptr<Simulator>> allSimulators() const;
  std::vector<std::shared_ptr<TargetInfo>> allTargetInfos() const override;
  std::shared_ptr<TargetInfo> target(const std::string& withUDID) const override;
  // "[<simulator>, ...]"
  std::string description() const;

  // A new simulator for the request: the newest available runtime of the device type (or the one
  // the request names), shut down before it is returned. A creation that fails once the device
  // exists removes the device again.
  Task<std::shared_ptr<Simulator>> createSimulator(SimulatorCreationRequest request);
  // A copy of the simulator in the destination set, neither shut down nor booted.
  Task<std::shared_ptr<Simulator>> cloneSimulator(std::shared_ptr<Simulator> simulator,
                                                  std::shared_ptr<SimulatorSet> destination);
  Task<void> shutdown(std::shared_ptr<Simulator> simulator);
  // Shuts the simulator down, deletes it from its own device set, removes its log directory and
  // waits for it to leave the set.
  Task<void> deleteSimulator(std::shared_ptr<Simulator> simulator);
  // One after the other; the first failure stops the loop.
  Task<void> deleteAll(std::vector<std::shared_ptr<Simulator>> simulators);
  Task<void> deleteAll();

  // Stops following state changes and awaits the HID disconnects they started, for at most
  // `timeout` seconds; those still running then are cancelled and left. Never fails.
  Task<void> close(double timeout = ControlCoreGlobalConfiguration::regularTimeout);

 private:
  static Task<void> closeOn(std::shared_ptr<SimulatorSet> self, double timeout);
  static Task<void> awaitHIDDisconnects(std::shared_ptr<SimulatorSet> self);
  // Drops the simulator's HID connections older than its change to `newState`, in a task the set
  // owns; finished tasks are forgotten as new ones start, those still running are awaited by
  // close() and cancelled when the set goes.
  void disconnectHID(const std::shared_ptr<Simulator>& simulator, std::uint64_t newState);
  SimulatorSet(SimulatorControlConfiguration configuration, std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet,
               Logger logger);
  void startObservingStateChanges();
  void deviceStateChanged(const std::shared_ptr<Simulator>& simulator, std::uint64_t newState);
  std::shared_ptr<Simulator> vend(const std::shared_ptr<vnp::cs::SimDevice>& device) const;

  const SimulatorControlConfiguration configuration_;
  const std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet_;
  const Logger logger_;
  vnbase::Mutex hidDisconnectsLock_;
  std::vector<TaskHandle<void>> hidDisconnects_ VN_GUARDED_BY(hidDisconnectsLock_);
  mutable vnbase::Mutex delegateLock_;
  std::weak_ptr<TargetSetDelegate> delegate_ VN_GUARDED_BY(delegateLock_);
  std::shared_ptr<CoreSimulatorNotifier> stateChangeNotifier_;
};

}  // namespace vn
