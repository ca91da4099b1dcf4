/*
 * Wraps one platform device and answers for its identity, state, paths and screen. Callers enter
 * through fromSimDevice, which hands the UDID to the registry; that returns the live wrapper or
 * runs the private constructor. Identity, configuration, logger and folder path are fixed at
 * construction, while name, state, runtime, screen and device set are asked of the device on each
 * call. The temporary directory is the one thing these methods fill in later, under its own lock.
 */
#include "VnSimulatorControl/Simulator/Simulator.h"

#include <sys/stat.h>

#include "VnControlCore/Commands/XCTraceRecordCommands.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Processes/ArchitectureProcessAdapter.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/CoreSimulatorNotifier.h"
#include "VnSimulatorControl/Simulator/SimulatorError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/System.h"

namespace vn {

namespace {

constexpr const char* kAuxillaryDirectoryName = "vnsimulatorcontrol";
constexpr const char* kDefaultDeviceSetPath = "~/Library/Developer/CoreSimulator/Devices";
constexpr const char* kSimulatorPlatformPath = "Platforms/iPhoneSimulator.platform";
constexpr const char* kSimRootPlaceholder = "%%SIM_ROOT%%";

}  // namespace

// Allocated on the first call and never deleted, so the registry stays usable while other static
// objects are destroyed at exit.
SimulatorRegistry& SimulatorRegistry::shared() {
  static auto* registry = new SimulatorRegistry();
  return *registry;
}

std::shared_ptr<Simulator> Simulator::fromSimDevice(const std::shared_ptr<vnp::cs::SimDevice>& device, Logger logger,
                                                    SimulatorHIDEventLogging hidEventLogging,
                                                    SimulatorAccessibilityTiming accessibilityTiming,
                                                    std::optional<vnp::dispatch::Queue> hidQueueTarget) {
  std::string udid = device->UDID().UUIDString();
  // The lambda runs while the registry's lock is held, so two callers with the same UDID cannot
  // both build a simulator. For the same reason, nothing the constructor calls may look up a
  // simulator in the registry.
  return SimulatorRegistry::shared().intern(udid, [&] {
    return std::shared_ptr<Simulator>(new Simulator(device, udid, std::move(logger), hidEventLogging,
                                                    accessibilityTiming, std::move(hidQueueTarget)));
  });
}

// Members are initialised in the order the class declares them. device_ and udid_ come first, so
// the later initialisers read the members and not the parameters, which have been moved from by
// then.
Simulator::Simulator(std::shared_ptr<vnp::cs::SimDevice> device, std::string udid, Logger logger,
                     SimulatorHIDEventLogging hidEventLogging, SimulatorAccessibilityTiming accessibilityTiming,
                     std::optional<vnp::dispatch::Queue> hidQueueTarget)
    : device_(std::move(device)),
      udid_(std::move(udid)),
      configuration_(SimulatorConfiguration::fromSimDevice(*device_)),
      logger_((logger ? logger : ControlCoreGlobalConfiguration::defaultLogger())->withName(udid_)),
      auxillaryDirectory_(vnp::fnd::appendingPathComponent(device_->dataPath().value_or(""), kAuxillaryDirectoryName)),
      hidEventLogging_(hidEventLogging),
      accessibilityTiming_(accessibilityTiming),
      hidQueueTarget_(std::move(hidQueueTarget)) {}

Simulator::~Simulator() = default;

std::string Simulator::auxillaryDirectory() const {
  // Only inside a data directory that exists: its parents are the device's, not ours to make, and
  // without a data path the name is relative. A folder that cannot be made leaves its user's own
  // step to fail with its error.
  if (auxillaryDirectory_.starts_with('/')) ::mkdir(auxillaryDirectory_.c_str(), 0700);
  return auxillaryDirectory_;
}

std::string Simulator::name() const { return device_->name(); }

std::vector<Architecture> Simulator::architectures() const {
  std::set<Architecture> host = ArchitectureProcessAdapter::hostMachineSupportedArchitectures();
  return {host.begin(), host.end()};
}

TargetState Simulator::state() const { return targetState(device_->state()); }

std::string Simulator::stateString() const { return std::string(rawValue(vn::stateString(state()))); }

// A device without a runtime and a runtime without a root end in the same error.
Task<std::string> Simulator::runtimeRootDirectory() {
  std::shared_ptr<vnp::cs::SimRuntime> runtime = device_->runtime();
  std::optional<std::string> root = runtime ? runtime->root() : std::nullopt;
  if (!root) throw SimulatorError(SimulatorError::RuntimeRootUnavailable{udid_});
  co_return *root;
}

Task<std::string> Simulator::platformRootDirectory() {
  co_return vnp::fnd::appendingPathComponent(XcodeConfiguration::developerDirectory(), kSimulatorPlatformPath);
}

std::optional<TargetScreenInfo> Simulator::screenInfo() const {
  std::shared_ptr<vnp::cs::SimDeviceType> deviceType = device_->deviceType();
  if (!deviceType) return std::nullopt;
  // The platform reports finite, non-negative sizes; anything else reads as 0.
  auto pixels = [](double value) -> std::uint64_t {
    // The bound is 2^64, the first value that no longer fits, and casting it or a negative number
    // would be undefined. NaN fails both comparisons and gives 0; 1169.9 is cut to 1169.
    return value >= 0 && value < 18446744073709551616.0 ? static_cast<std::uint64_t>(value) : 0;
  };
  const vnp::cs::ScreenSize size = deviceType->mainScreenSize();
  return TargetScreenInfo{pixels(size.width), pixels(size.height), deviceType->mainScreenScale()};
}

std::optional<std::string> Simulator::customDeviceSetPath() const {
  std::shared_ptr<vnp::cs::SimDeviceSet> set = device_->deviceSet();
  std::optional<std::string> path = set ? set->setPath() : std::nullopt;
  // The comparison is by exact text, so the default directory spelled another way counts as
  // custom. A missing set or path also gives no value.
  if (!path || *path == vnp::fnd::expandingTildeInPath(kDefaultDeviceSetPath)) return std::nullopt;
  return path;
}

std::map<std::string, std::string> Simulator::replacementMapping() const {
  return {{kSimRootPlaceholder, device_->dataPath().value_or("")}};
}

ProductFamily Simulator::productFamily() const {
  std::shared_ptr<vnp::cs::SimDeviceType> deviceType = device_->deviceType();
  if (!deviceType) return ProductFamily::unknown;
  std::int64_t identifier = deviceType->productFamilyID();
  // Checked before the cast, which would turn -1 into 18446744073709551615.
  if (identifier < 0) return ProductFamily::unknown;
  // A simulator is never a Mac, whatever its device type claims.
  ProductFamily family =
      productFamilyFromRawValue(static_cast<std::uint64_t>(identifier)).value_or(ProductFamily::unknown);
  return family == ProductFamily::mac ? ProductFamily::unknown : family;
}

std::string Simulator::coreSimulatorLogsDirectory() const {
  return vnp::fnd::appendingPathComponent(vnp::fnd::homeDirectory(), "Library/Logs/CoreSimulator/" + udid_);
}

vnp::dispatch::Queue Simulator::asyncQueue() const { return userInitiatedQueue(); }

// shared_from_this needs a shared_ptr that already owns the simulator; fromSimDevice, the only way
// to build one, provides it.
std::shared_ptr<XCTraceRecordCommands> Simulator::xctraceRecord() {
  return std::make_shared<TargetXCTraceRecordCommands>(shared_from_this());
}

TemporaryDirectory Simulator::temporaryDirectory() {
  // Held through the check, the creation and the copy into the return value, so concurrent first
  // calls create one directory object between them.
  vnbase::MutexLock lock(temporaryDirectoryLock_);
  if (!temporaryDirectory_) temporaryDirectory_.emplace(logger_);
  return *temporaryDirectory_;
}

bool Simulator::operator==(const Simulator& other) const { return device_->isEqual(other.device_); }

}  // namespace vn
