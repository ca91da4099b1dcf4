// In-process fakes of the simulator framework: device types, runtimes, devices, device sets,
// notification managers and the service context, each scriptable by the test.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VnControlCore/Xcode/FrameworkLoading.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceBootInfo.h"
#include "vnp/cs/SimDeviceNotifier.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimError.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/cs/SimServiceContext.h"

namespace vn::testing {

class FakeDeviceType : public vnp::cs::SimDeviceType {
 public:
  FakeDeviceType(std::optional<std::string> identifier, std::optional<std::string> name, std::int64_t family = 1,
                 vnp::cs::ScreenSize size = {640, 1136}, float scale = 2)
      : identifier_(std::move(identifier)), name_(std::move(name)), family_(family), size_(size), scale_(scale) {}
  std::optional<std::string> identifier() const override { return identifier_; }
  std::optional<std::string> name() const override { return name_; }
  std::int64_t productFamilyID() const override { return family_; }
  vnp::cs::ScreenSize mainScreenSize() const override { return size_; }
  float mainScreenScale() const override { return scale_; }
  std::string description() const override { return "<FakeDeviceType " + identifier_.value_or("?") + ">"; }

 private:
  std::optional<std::string> identifier_;
  std::optional<std::string> name_;
  std::int64_t family_;
  vnp::cs::ScreenSize size_;
  float scale_;
};

class FakeRuntime : public vnp::cs::SimRuntime {
 public:
  FakeRuntime(std::optional<std::string> identifier, std::optional<std::string> name,
              std::optional<std::string> version, std::optional<std::string> build, bool available = true,
              std::optional<std::set<std::string>> supported = std::nullopt,
              std::optional<std::string> root = "/runtime")
      : identifier_(std::move(identifier)),
        name_(std::move(name)),
        version_(std::move(version)),
        build_(std::move(build)),
        available_(available),
        supported_(std::move(supported)),
        root_(std::move(root)) {}
  std::optional<std::string> identifier() const override { return identifier_; }
  std::optional<std::string> name() const override { return name_; }
  std::optional<std::string> versionString() const override { return version_; }
  std::optional<std::string> buildVersionString() const override { return build_; }
  bool available() const override { return available_; }
  // Supports every device type unless given a set of identifiers.
  bool supportsDeviceType(const std::shared_ptr<vnp::cs::SimDeviceType>& type) const override {
    return !supported_ || (type->identifier() && supported_->contains(*type->identifier()));
  }
  std::optional<std::string> root() const override { return root_; }
  std::string description() const override { return "<FakeRuntime " + identifier_.value_or("?") + ">"; }

 private:
  std::optional<std::string> identifier_, name_, version_, build_;
  bool available_;
  std::optional<std::set<std::string>> supported_;
  std::optional<std::string> root_;
};

class FakeNotifier : public vnp::cs::SimDeviceNotifier {
 public:
  std::uint64_t registerNotificationHandlerOnQueue(vnp::dispatch::Queue queue,
                                                   vnp::cs::NotificationHandler handler) override;
  bool unregisterNotificationHandler(std::uint64_t handle, vnp::fnd::ErrorRef* error) override;
  bool respondsToSelector(std::string_view) const override { return true; }

  // Hands the notification to every registered handler on its queue.
  void post(const std::optional<vnp::cs::NotificationInfo>& info);
  std::size_t registrationCount() const;
  std::size_t registrationsEver() const;

 private:
  struct Registration {
    vnp::dispatch::Queue queue;
    vnp::cs::NotificationHandler handler;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::size_t ever_ = 0;
  std::map<std::uint64_t, Registration> registrations_;
};

// A Darwin-notification registration token that counts its invalidations.
class FakeToken : public vnp::cs::SimDarwinNotificationToken {
 public:
  void invalidate() override { ++invalidations; }
  std::atomic<int> invalidations = 0;
};

class FakeBootInfo : public vnp::cs::SimDeviceBootInfo {
 public:
  FakeBootInfo(vnp::cs::SimDeviceBootInfoStatus status, double elapsed, bool terminal,
               std::optional<std::string> phase = std::nullopt, double migrationElapsed = 0)
      : status_(status),
        elapsed_(elapsed),
        terminal_(terminal),
        phase_(std::move(phase)),
        migration_(migrationElapsed) {}
  vnp::cs::SimDeviceBootInfoStatus status() const override { return status_; }
  double bootElapsedTime() const override { return elapsed_; }
  std::optional<std::string> migrationPhaseDescription() const override { return phase_; }
  double migrationElapsedTime() const override { return migration_; }
  bool isTerminalStatus() const override { return terminal_; }
  bool isEqual(const std::shared_ptr<vnp::objc::Object>& other) const override {
    auto info = std::dynamic_pointer_cast<FakeBootInfo>(other);
    return info && info->status_ == status_;
  }

 private:
  vnp::cs::SimDeviceBootInfoStatus status_;
  double elapsed_;
  bool terminal_;
  std::optional<std::string> phase_;
  double migration_;
};

class FakeDeviceSet;

// A SimError of the framework's own domain.
vnp::fnd::ErrorRef simError(std::int64_t code, std::string domain = vnp::cs::kSimErrorDomain);

class FakeDevice : public vnp::cs::SimDevice {
 public:
  using Call = std::function<void(vnp::dispatch::Queue, vnp::cs::Completion)>;

  explicit FakeDevice(std::string name = "Test Phone", std::uint64_t state = 1,
                      std::shared_ptr<vnp::cs::SimDeviceType> type = nullptr,
                      std::shared_ptr<vnp::cs::SimRuntime> runtime = nullptr);

  vnp::fnd::UUID UDID() const override { return udid_; }
  std::string name() const override { return name_; }
  std::uint64_t state() const override { return state_; }
  bool available() const override { return available_; }
  std::shared_ptr<vnp::cs::SimDeviceType> deviceType() const override { return type_; }
  std::shared_ptr<vnp::cs::SimRuntime> runtime() const override { return runtime_; }
  std::optional<std::string> dataPath() const override { return dataPath_; }
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet() const override;
  std::shared_ptr<vnp::objc::Object> notificationManager() const override { return notifier_; }
  bool isEqual(const std::shared_ptr<vnp::objc::Object>& other) const override;
  std::size_t hash() const override { return std::hash<vnp::fnd::UUID>{}(udid_); }
  std::string description() const override { return "<FakeDevice " + udid_.UUIDString() + ">"; }

  void bootAsyncWithOptions(const vnp::cf::Dict& options, vnp::dispatch::Queue queue,
                            vnp::cs::Completion completion) override;
  std::shared_ptr<vnp::cs::SimDeviceBootInfo> bootStatus() const override;
  void shutdownAsyncWithCompletionQueue(vnp::dispatch::Queue queue, vnp::cs::Completion completion) override;
  void eraseContentsAndSettingsAsyncWithCompletionQueue(vnp::dispatch::Queue queue,
                                                        vnp::cs::Completion completion) override;
  bool openURL(const std::string& url, vnp::fnd::ErrorRef* error) override;
  // Vends no service.
  vnp::mach::port_t lookup(const std::string& service, vnp::fnd::ErrorRef* error) override;
  std::shared_ptr<vnp::objc::Object> io() override { return io_; }

  // Sets the state and tells the device's notification manager, as the framework does.
  void changeState(std::uint64_t state, bool notify = true);

  // Records the call; `onSpawn` answers it (default: pid 4242, which ends at once with status 0).
  void spawnAsyncWithPath(const std::string& path, const vnp::cf::Dict& options, vnp::dispatch::Queue terminationQueue,
                          vnp::cs::SpawnTerminationHandler terminationHandler, vnp::dispatch::Queue completionQueue,
                          vnp::cs::SpawnCompletion completion) override;
  struct Spawn {
    std::string path;
    vnp::cf::Dict options;
  };
  using SpawnCall = std::function<void(const Spawn&, vnp::dispatch::Queue, vnp::cs::SpawnTerminationHandler,
                                       vnp::dispatch::Queue, vnp::cs::SpawnCompletion)>;
  std::vector<Spawn> spawns() const;

  // Observations: each call is handed to `onObserve` (default: completes with a new FakeToken).
  struct Observe {
    std::string name;
    vnp::dispatch::Queue queue;
    vnp::cs::DarwinNotificationHandler handler;
    vnp::cs::DarwinObservationCompletion completion;
  };
  void observeDarwinNotification(const std::string& name, vnp::dispatch::Queue queue,
                                 vnp::cs::DarwinNotificationHandler handler,
                                 vnp::cs::DarwinObservationCompletion completion) override;
  // The application listing: `installedApps` when set, else nothing and `installedAppsError`.
  std::optional<vnp::cf::Dict> installedAppsWithError(vnp::fnd::ErrorRef* error) override;
  std::optional<vnp::cf::Dict> installedApps;
  vnp::fnd::ErrorRef installedAppsError;
  // Applications by identifier: installed when listed in `installedApps`, else refused with
  // `installedAppsError` (or a SimError). Each call is recorded in `applicationCalls` as
  // "<selector> <bundle identifier>"; terminate and uninstall refuse with their errors when set.
  // `onLookup` runs first in each applicationIsInstalled.
  bool applicationIsInstalled(const std::string& bundleID, vnp::fnd::ErrorRef* error) override;
  std::function<void()> onLookup;
  std::optional<vnp::cf::Dict> propertiesOfApplication(const std::string& bundleID, vnp::fnd::ErrorRef* error) override;
  bool uninstallApplication(const std::string& bundleID, const vnp::cf::Dict& options,
                            vnp::fnd::ErrorRef* error) override;
  bool terminateApplicationWithID(const std::string& bundleID, vnp::fnd::ErrorRef* error) override;
  // Recorded as "installApplication <path> <options' identifier>"; answered by the front of
  // `installResults` while it has any (null: success), then with success. `onInstall` runs on
  // each success (to list the application, say).
  bool installApplication(const std::string& bundlePath, const vnp::cf::Dict& options,
                          vnp::fnd::ErrorRef* error) override;
  std::vector<vnp::fnd::ErrorRef> installResults;
  std::function<void(const std::string& bundlePath, const std::string& bundleID)> onInstall;
  // False with `availabilityError` (or a SimError) while `available_` is false.
  bool isAvailableWithError(vnp::fnd::ErrorRef* error) override;
  vnp::fnd::ErrorRef availabilityError;
  std::string stateString() override;
  std::vector<std::string> applicationCalls;
  vnp::fnd::ErrorRef terminateError;
  // Records the call and its options; `onLaunch` answers it on the completion queue (default: a
  // SimError, as for an application that cannot start).
  void launchApplicationAsyncWithID(const std::string& bundleID, const vnp::cf::Dict& options,
                                    vnp::dispatch::Queue completionQueue,
                                    vnp::cs::LaunchCompletion completion) override;
  std::vector<vnp::cf::Dict> launchOptions;
  std::function<std::pair<vnp::fnd::ErrorRef, pid_t>(const std::string& bundleID)> onLaunch;
  vnp::fnd::ErrorRef uninstallError;
  // Records (latitude, longitude) and refuses with `locationError` when it is set.
  bool setLocationWithLatitude(double latitude, double longitude, vnp::fnd::ErrorRef* error) override;
  std::vector<std::pair<double, double>> locations;
  vnp::fnd::ErrorRef locationError;
  // Records each call's paths; the call refuses with the front of `mediaErrors` while it has any.
  bool addMedia(const std::vector<std::string>& urls, vnp::fnd::ErrorRef* error) override;
  std::vector<std::vector<std::string>> mediaCalls;
  std::vector<vnp::fnd::ErrorRef> mediaErrors;
  // Answers for the observation while `observes` is true, and for the selectors in `selectors`.
  bool respondsToSelector(std::string_view selector) const override;
  std::atomic<bool> observes = true;
  std::set<std::string, std::less<>> selectors;
  std::function<void(Observe)> onObserve;

  // Settings calls and notification posts: each is recorded as "<selector> <arguments...>"; the
  // readers answer the values below, which tests may set to anything; the selector named in
  // `refusing`, or the one call recorded exactly as `refusing`, fails with a SimError. Pushes and
  // privacy calls are recorded the same way (a push with its payload's keys).
  bool setHardwareKeyboardEnabled(bool enabled, std::uint64_t keyboardType, vnp::fnd::ErrorRef* error) override;
  bool setUIInterfaceStyle(std::int64_t style, vnp::fnd::ErrorRef* error) override;
  std::int64_t currentUIInterfaceStyle() override { return interfaceStyle; }
  bool setContentSizeCategory(std::int64_t category, vnp::fnd::ErrorRef* error) override;
  std::int64_t currentContentSizeCategory() override { return contentSize; }
  bool setIncreaseContrastEnabled(bool enabled, vnp::fnd::ErrorRef* error) override;
  std::int64_t currentIncreaseContrastMode() override { return increaseContrastMode; }
  bool darwinNotificationSetState(std::uint64_t state, const std::string& name, vnp::fnd::ErrorRef* error) override;
  bool postDarwinNotification(const std::string& name, vnp::fnd::ErrorRef* error) override;
  bool sendPushNotificationForBundleID(const std::string& bundleID, const vnp::cf::Dict& jsonPayload,
                                       vnp::fnd::ErrorRef* error) override;
  bool setPrivacyAccessForService(const std::string& service, const std::string& bundleID, bool granted,
                                  vnp::fnd::ErrorRef* error) override;
  bool resetPrivacyAccessForService(const std::string& service, const std::string& bundleID,
                                    vnp::fnd::ErrorRef* error) override;
  std::vector<std::string> settingsCalls() const;
  std::atomic<std::int64_t> interfaceStyle = 1;
  std::atomic<std::int64_t> contentSize = 4;
  std::atomic<std::int64_t> increaseContrastMode = 1;
  std::string refusing;

  vnp::fnd::UUID udid_;
  std::string name_;
  std::atomic<std::uint64_t> state_;
  std::atomic<bool> available_ = true;
  std::shared_ptr<vnp::cs::SimDeviceType> type_;
  std::shared_ptr<vnp::cs::SimRuntime> runtime_;
  std::optional<std::string> dataPath_ = "/data/device";
  std::shared_ptr<vnp::objc::Object> io_;
  std::weak_ptr<FakeDeviceSet> set_;
  std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();

  // Scripted behaviour; the defaults complete at once on the given queue with success, moving the
  // state as the framework would.
  std::mutex mutex;
  Call onBoot;
  Call onShutdown;
  Call onErase;
  std::vector<vnp::cf::Dict> bootOptions;
  std::vector<std::shared_ptr<vnp::cs::SimDeviceBootInfo>> bootStatuses;  // handed out one per read, the last kept
  std::atomic<int> bootStatusReads = 0;
  std::atomic<int> shutdownCalls = 0;
  std::atomic<int> eraseCalls = 0;
  std::atomic<int> openURLFailures = 0;  // the first calls that fail
  std::atomic<int> openURLCalls = 0;
  SpawnCall onSpawn;

 private:
  bool settingsCall(const std::string& selector, std::vector<std::string> arguments, vnp::fnd::ErrorRef* error);

  mutable std::mutex spawnMutex_;
  std::vector<Spawn> spawns_;
  std::vector<std::string> settingsCalls_;
};

class FakeDeviceSet : public vnp::cs::SimDeviceSet {
 public:
  using DeviceCall = std::function<void(vnp::dispatch::Queue, vnp::cs::DeviceCompletion)>;

  explicit FakeDeviceSet(std::string path = "/sets/test") : path_(std::move(path)) {}

  std::optional<std::string> setPath() const override { return path_; }
  std::map<vnp::fnd::UUID, std::shared_ptr<vnp::cs::SimDevice>> devicesByUDID() const override;
  std::vector<std::shared_ptr<vnp::cs::SimDevice>> availableDevices() const override;
  std::shared_ptr<vnp::objc::Object> notificationManager() const override { return notifier_; }

  void createDeviceAsyncWithType(const std::shared_ptr<vnp::cs::SimDeviceType>& type,
                                 const std::shared_ptr<vnp::cs::SimRuntime>& runtime, const std::string& name,
                                 vnp::dispatch::Queue queue, vnp::cs::DeviceCompletion completion) override;
  void cloneDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, const std::string& name,
                        const std::shared_ptr<vnp::cs::SimDeviceSet>& toSet, vnp::dispatch::Queue queue,
                        vnp::cs::DeviceCompletion completion) override;
  void deleteDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, vnp::dispatch::Queue queue,
                         vnp::cs::Completion completion) override;

  std::shared_ptr<FakeDevice> add(std::shared_ptr<FakeDevice> device);
  void remove(const vnp::fnd::UUID& udid);
  bool contains(const vnp::fnd::UUID& udid) const;
  // Sets the device's state and tells both its own and the set's notification managers.
  void changeState(const std::shared_ptr<FakeDevice>& device, std::uint64_t state);

  std::string path_;
  std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();
  std::shared_ptr<vnp::cs::SimDeviceType> createdType;
  std::optional<std::string> createdName;
  // Replaces the creation (default: a new device in state 1 is added and handed over).
  DeviceCall onCreate;
  bool keepDeletedListed = false;
  std::atomic<int> deleteCalls = 0;

 private:
  mutable std::mutex mutex_;
  std::map<vnp::fnd::UUID, std::shared_ptr<FakeDevice>> devices_;
};

class FakeServiceContext : public vnp::cs::SimServiceContext {
 public:
  std::string developerDir() const override { return developerDir_; }
  std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> supportedDeviceTypes() const override { return types; }
  std::vector<std::shared_ptr<vnp::cs::SimRuntime>> supportedRuntimes() const override { return runtimes; }
  std::shared_ptr<vnp::cs::SimDeviceSet> defaultDeviceSetWithError(vnp::fnd::ErrorRef* error) override;
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSetWithPath(const std::string& path, vnp::fnd::ErrorRef* error) override;

  std::string developerDir_;
  std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> types;
  std::vector<std::shared_ptr<vnp::cs::SimRuntime>> runtimes;
  std::shared_ptr<FakeDeviceSet> defaultSet;
  std::vector<std::string> openedPaths;
  bool failSets = false;
};

// The fake framework of this test program: the class objects "SimServiceContext" and
// "SimDeviceSet" registered once, a shared context they hand out, and a framework loader that
// loads nothing, in place of the real one.
struct FakeCoreSimulator {
  static FakeCoreSimulator& install();

  std::shared_ptr<FakeServiceContext> context = std::make_shared<FakeServiceContext>();
  std::atomic<bool> contextFails = false;
  std::atomic<int> contextCreations = 0;
  std::optional<std::string> defaultSetPath;
  std::shared_ptr<FakeDeviceSet> defaultSet;
  // Loads nothing: the fake stands in for the simulator framework.
  std::shared_ptr<FrameworkLoading> frameworks;
};

}  // namespace vn::testing
