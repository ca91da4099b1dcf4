// One simulator device: the platform device wrapped with its configuration, logger and caches. At
// most one lives per UDID in the process (see SimulatorRegistry); every component working on a
// device shares it. Each command area below is defined in the folder that owns it (see CARD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Management/Target.h"
#include "VnControlCore/Management/TargetCommandCache.h"
#include "VnSimulatorControl/Configuration/SimulatorAccessibilityTiming.h"
#include "VnSimulatorControl/Configuration/SimulatorConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorHIDEventLogging.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class SimulatorDapServerCommand;
class SimulatorDisplayCommands;
class SimulatorFramebufferCommands;
class SimulatorMediaCommands;
struct SimulatorCapabilities;
class SimulatorLaunchCtlCommands;
class SimulatorRuntimeToolCommands;

enum class SimulatorDeviceOrientation;
enum class SimulatorHIDDeviceOrientation : std::int32_t;
enum class SimulatorOrientationConvention;

class Simulator : public Target, public std::enable_shared_from_this<Simulator> {
 public:
  // The interned simulator of the device: the live one when there is one (the other arguments then
  // play no part), else a new one made from them. An absent logger means the process default.
  static std::shared_ptr<Simulator> fromSimDevice(const std::shared_ptr<vnp::cs::SimDevice>& device, Logger logger,
                                                  SimulatorHIDEventLogging hidEventLogging,
                                                  SimulatorAccessibilityTiming accessibilityTiming,
                                                  std::optional<vnp::dispatch::Queue> hidQueueTarget = std::nullopt);
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::shared_ptr<vnp::cs::SimDevice>& device() const { return device_; }
  const SimulatorConfiguration& configuration() const { return configuration_; }
  // Named by the UDID.
  Logger logger() const override { return logger_; }
  SimulatorHIDEventLogging hidEventLogging() const { return hidEventLogging_; }
  const SimulatorAccessibilityTiming& accessibilityTiming() const { return accessibilityTiming_; }
  // Where the digitizer transport's queue runs (see SimulatorControlConfiguration).
  const std::optional<vnp::dispatch::Queue>& hidQueueTarget() const { return hidQueueTarget_; }
  // Other subsystems keep the command objects they build once per simulator here.
  TargetCommandCache& commandCache() const { return commandCache_; }

  // Identity: the UDID in its canonical upper-case form.
  std::string uniqueIdentifier() const override { return udid_; }
  std::string udid() const override { return udid_; }
  std::string name() const override;
  DeviceType deviceType() const override { return configuration_.device; }
  std::vector<Architecture> architectures() const override;
  OSVersion osVersion() const override { return configuration_.os; }
  vnp::cf::Dict extendedInformation() const override { return {}; }
  TargetType targetType() const override { return TargetType::simulator; }
  // Read from the device on every access; numbers outside the table read as unknown.
  TargetState state() const override;

  // The display name of the state, as error messages use it.
  std::string stateString() const;
  // "<udid> | <name> | <state> | <model> | OS '<os name>' "
  std::string description() const { return targetDescription(); }

  // The device's data directory with "vnsimulatorcontrol" appended: the library's own folder,
  // made (owner-only) when missing on each use.
  std::string auxillaryDirectory() const override;
  std::optional<std::string> dataDirectory() const { return device_->dataPath(); }
  // The root of the device's runtime; fails when the device has none.
  Task<std::string> runtimeRootDirectory() override;
  // The iPhone simulator platform of the selected developer directory, whatever the device family.
  Task<std::string> platformRootDirectory() override;
  std::optional<TargetScreenInfo> screenInfo() const override;
  // The device set's directory unless it is the user's default set.
  std::optional<std::string> customDeviceSetPath() const override;
  // Made on first use with the simulator's logger, then kept.
  TemporaryDirectory temporaryDirectory() override;
  std::map<std::string, std::string> replacementMapping() const override;
  bool requiresBundlesToBeSigned() const override { return true; }
  std::map<std::string, std::string> environmentAdditions() const override { return {}; }
  ProductFamily productFamily() const;
  // "~/Library/Logs/CoreSimulator/<UDID>"
  std::string coreSimulatorLogsDirectory() const;

  // The queue on which the simulator's state is read and its synchronous steps run.
  vnp::dispatch::Queue workQueue() const override { return vnp::dispatch::Queue::main(); }
  // For concurrent background work.
  vnp::dispatch::Queue asyncQueue() const override;

  // The requested details; displays are read only on a booted simulator.
  Task<TargetDetails> details(std::set<TargetDetailKey> keys) override;

  // Lifecycle (SimulatorLifecycleCommands) and power (SimulatorPowerCommands), built anew on
  // every access.
  std::shared_ptr<LifecycleCommands> lifecycle() override;
  std::shared_ptr<PowerCommands> power() override;
  // Programs run inside the simulator to their end; built anew on every access.
  SimulatorRuntimeToolCommands runtimeTools();
  // The simulator's launchd services; built anew on every access.
  std::shared_ptr<SimulatorLaunchCtlCommands> launchCtl();
  // Applications (SimulatorApplicationCommands), file containers (SimulatorFileCommands) and the
  // simulated location (SimulatorLocationCommands), built anew on every access.
  std::shared_ptr<ApplicationCommands> application() override;
  std::shared_ptr<FileCommands> file() override;
  std::shared_ptr<LocationCommands> location() override;
  // The runtime's log tool (SimulatorLogCommands), built anew on every access.
  std::shared_ptr<LogCommands> log() override;
  // Photos, videos and contacts from the host; a new value on every call.
  SimulatorMediaCommands media();
  // A debug-adapter server run for the length of a body; a new value on every call.
  SimulatorDapServerCommand dapServer();
  // The selected Xcode's debugserver for an application (SimulatorDebugServerCommands), built
  // anew on every access.
  std::shared_ptr<DebugServerCommands> debugServer() override;
  // The crash logs of the simulator's processes (SimulatorCrashLogCommands), built once and kept in
  // the command cache.
  std::shared_ptr<CrashLogCommands> crashLog() override;
  // Trace recordings of the selected Xcode's xctrace (TargetXCTraceRecordCommands), built anew on
  // every access.
  std::shared_ptr<XCTraceRecordCommands> xctraceRecord() override;
  // The screenshot commands (SimulatorScreenshotCommands), built once and kept in the command
  // cache.
  std::shared_ptr<ScreenshotCommands> screenshot() override;

  // The display commands, built on first use and kept in the command cache.
  std::shared_ptr<SimulatorDisplayCommands> displays();
  // A new value on every call, holding this simulator and nothing else.
  SimulatorFramebufferCommands framebuffer();
  // Hinge angle, device motion and several integrated displays, probed anew on every call.
  Task<SimulatorCapabilities> capabilities();

  // Turns the device to one of the four upright orientations, read as the device's: by the
  // vendor-defined report when the motion service reports device-motion state, else by a Purple
  // message. Anything else fails with SimulatorOrientationError before anything is sent.
  Task<void> writeOrientation(SimulatorDeviceOrientation orientation);
  Task<void> writeOrientation(SimulatorHIDDeviceOrientation orientation, SimulatorOrientationConvention convention);

  // Shuts the simulator down, then erases its contents and settings.
  Task<void> erase() override;

  // Simulators are the same when their devices are.
  bool operator==(const Simulator& other) const;
  std::size_t hash() const { return device_->hash(); }

 private:
  static Task<void> writeOrientationOf(std::shared_ptr<Simulator> self, SimulatorHIDDeviceOrientation orientation,
                                       SimulatorOrientationConvention convention);
  Simulator(std::shared_ptr<vnp::cs::SimDevice> device, std::string udid, Logger logger,
            SimulatorHIDEventLogging hidEventLogging, SimulatorAccessibilityTiming accessibilityTiming,
            std::optional<vnp::dispatch::Queue> hidQueueTarget);

  const std::shared_ptr<vnp::cs::SimDevice> device_;
  const std::string udid_;
  const SimulatorConfiguration configuration_;
  const Logger logger_;
  const std::string auxillaryDirectory_;
  const SimulatorHIDEventLogging hidEventLogging_;
  const SimulatorAccessibilityTiming accessibilityTiming_;
  const std::optional<vnp::dispatch::Queue> hidQueueTarget_;
  mutable TargetCommandCache commandCache_;
  vnbase::Mutex temporaryDirectoryLock_;
  std::optional<TemporaryDirectory> temporaryDirectory_ VN_GUARDED_BY(temporaryDirectoryLock_);
};

// The per-process map from UDID to the live simulator. It holds simulators weakly: a released one
// reads as missing, and the next lookup makes a new one.
class SimulatorRegistry {
 public:
  static SimulatorRegistry& shared();

  // The live simulator of the UDID, or the one `make` builds, stored under the registry's lock.
  template <class Make>
  std::shared_ptr<Simulator> intern(const std::string& udid, Make&& make) {
    vnbase::MutexLock lock(mutex_);
    std::weak_ptr<Simulator>& entry = simulators_[udid];
    if (auto live = entry.lock()) return live;
    std::shared_ptr<Simulator> made = make();
    entry = made;
    return made;
  }

 private:
  vnbase::Mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<Simulator>> simulators_ VN_GUARDED_BY(mutex_);
};

}  // namespace vn
