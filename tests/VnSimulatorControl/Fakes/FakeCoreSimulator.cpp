/*
 * Implements the scriptable fakes that stand in for the simulator framework, so tests run without
 * real simulators. Code under test reaches them through two class objects registered by install(),
 * which hand out a shared service context and device sets; the sets list fake devices.
 * Asynchronous calls typically record themselves, change the fake state and then queue a
 * successful completion, unless a test has set a hook that takes over the answer. State changes
 * are posted through notifiers, which run handlers on the queues they were registered with. Fakes
 * guard their lists with mutexes and release them before calling a hook, so hooks may call back
 * into the fake.
 */
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"

#include "vnp/objc/Runtime.h"

namespace vn::testing {

// Handles start at 1 and are not reused after unregistering. The ever_ count only grows, so a test
// can tell a handler that was registered and removed from one that never was.
std::uint64_t FakeNotifier::registerNotificationHandlerOnQueue(vnp::dispatch::Queue queue,
                                                               vnp::cs::NotificationHandler handler) {
  std::lock_guard lock(mutex_);
  ++ever_;
  registrations_.emplace(next_, Registration{std::move(queue), std::move(handler)});
  return next_++;
}

// Removing an unknown handle, or the same handle twice, returns false; the error is filled in only
// if the caller passed a place for it.
bool FakeNotifier::unregisterNotificationHandler(std::uint64_t handle, vnp::fnd::ErrorRef* error) {
  std::lock_guard lock(mutex_);
  if (registrations_.erase(handle) == 0) {
    if (error) *error = simError(1);
    return false;
  }
  return true;
}

// Handlers are queued in order of registration, since the map is sorted by growing handles. With
// no registrations, the notification is dropped.
void FakeNotifier::post(const std::optional<vnp::cs::NotificationInfo>& info) {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, registration] : registrations_) {
    // The handler is copied into the block, so a notification already queued still arrives after
    // its handler has been unregistered. Queuing instead of calling also lets a handler register
    // or unregister without waiting on the mutex held here.
    registration.queue.async([handler = registration.handler, info] { handler(info); });
  }
}

std::size_t FakeNotifier::registrationCount() const {
  std::lock_guard lock(mutex_);
  return registrations_.size();
}

std::size_t FakeNotifier::registrationsEver() const {
  std::lock_guard lock(mutex_);
  return ever_;
}

vnp::fnd::ErrorRef simError(std::int64_t code, std::string domain) {
  return std::make_shared<const vnp::fnd::Error>(std::move(domain), code);
}

// A null type or runtime is replaced by a test phone or an iOS 18.2 runtime, so both getters
// return an object on any device built here.
FakeDevice::FakeDevice(std::string name, std::uint64_t state, std::shared_ptr<vnp::cs::SimDeviceType> type,
                       std::shared_ptr<vnp::cs::SimRuntime> runtime)
    : name_(std::move(name)),
      state_(state),
      type_(type ? std::move(type)
                 : std::make_shared<FakeDeviceType>("com.quorvel.vnsim.SimDeviceType.test-phone", "Test Phone")),
      runtime_(runtime ? std::move(runtime)
                       : std::make_shared<FakeRuntime>("com.quorvel.vnsim.SimRuntime.iOS-18-2", "iOS 18.2", "18.2",
                                                       "22C150")) {}

// The set owns its devices, so the link back is weak to avoid an ownership cycle. The result is
// null for a device that was never added or whose set is gone.
std::shared_ptr<vnp::cs::SimDeviceSet> FakeDevice::deviceSet() const { return set_.lock(); }

// Identity is the UDID alone, in line with hash(); name and state do not count. A null or foreign
// object fails the cast and compares unequal.
bool FakeDevice::isEqual(const std::shared_ptr<vnp::objc::Object>& other) const {
  auto device = std::dynamic_pointer_cast<FakeDevice>(other);
  return device && device->udid_ == udid_;
}

// The state is stored before posting, so a handler that reads state() sees the new value. Setting
// the same state again still posts. Passing notify as false changes the state silently, which
// leaves observers to find it by reading.
void FakeDevice::changeState(std::uint64_t state, bool notify) {
  state_ = state;
  if (notify) {
    notifier_->post(vnp::cs::NotificationInfo{
        {vnp::cs::kNotificationKey, vnp::cf::Value(vnp::cs::kNotificationDeviceState)},
        {vnp::cs::kNotificationNewStateKey, vnp::cf::Value(static_cast<std::int64_t>(state))},
    });
  }
}

void FakeDevice::spawnAsyncWithPath(const std::string& path, const vnp::cf::Dict& options,
                                    vnp::dispatch::Queue terminationQueue,
                                    vnp::cs::SpawnTerminationHandler terminationHandler,
                                    vnp::dispatch::Queue completionQueue, vnp::cs::SpawnCompletion completion) {
  Spawn spawn{path, options};
  {
    // The lock covers only the recording, so an onSpawn hook can call spawns() without deadlock.
    std::lock_guard guard(spawnMutex_);
    spawns_.push_back(spawn);
  }
  if (onSpawn) return onSpawn(spawn, terminationQueue, terminationHandler, completionQueue, completion);
  // The completion is queued before the termination, so when both use one serial queue the caller
  // learns pid 4242 before its exit status 0. With two separate queues the order is open.
  completionQueue.async([completion] { completion(nullptr, 4242); });
  terminationQueue.async([terminationHandler] { terminationHandler(0); });
}

void FakeDevice::observeDarwinNotification(const std::string& name, vnp::dispatch::Queue queue,
                                           vnp::cs::DarwinNotificationHandler handler,
                                           vnp::cs::DarwinObservationCompletion completion) {
  Observe observe{name, queue, std::move(handler), std::move(completion)};
  // The hook receives the handler and may keep it to deliver notifications later. Without the hook
  // the handler is dropped once the registration has completed, so no notification ever arrives.
  if (onObserve) return onObserve(std::move(observe));
  queue.async([completion = observe.completion] { completion(std::make_shared<FakeToken>(), nullptr); });
}

// The observation selector follows the observes flag alone; listing it in selectors has no effect.
bool FakeDevice::respondsToSelector(std::string_view selector) const {
  if (selector == "observeDarwinNotification:onQueue:handler:completionHandler:") return observes;
  return selectors.contains(selector);
}

// Common path of the settings, push, privacy and Darwin notification calls. The line is the
// selector followed by its arguments, separated by spaces: granting "photos" to "com.x" records
// "setPrivacyAccessForService:bundleID:granted:error: photos com.x 1". Refused calls are recorded
// as well.
bool FakeDevice::settingsCall(const std::string& selector, std::vector<std::string> arguments,
                              vnp::fnd::ErrorRef* error) {
  std::string line = selector;
  for (const auto& argument : arguments) line += " " + argument;
  std::lock_guard guard(spawnMutex_);
  settingsCalls_.push_back(line);
  // A bare selector in refusing fails every call of that method, while a full line fails only the
  // call with those exact arguments.
  if (selector != refusing && line != refusing) return true;
  if (error) *error = simError(vnp::cs::kSimErrorIncorrectState);
  return false;
}

bool FakeDevice::sendPushNotificationForBundleID(const std::string& bundleID, const vnp::cf::Dict& jsonPayload,
                                                 vnp::fnd::ErrorRef* error) {
  // Only the payload's keys are recorded after the bundle identifier, so a test cannot check the
  // values through settingsCalls().
  std::vector<std::string> arguments{bundleID};
  for (const auto& [key, value] : jsonPayload) arguments.push_back(key);
  return settingsCall("sendPushNotificationForBundleID:jsonPayload:error:", arguments, error);
}

bool FakeDevice::setPrivacyAccessForService(const std::string& service, const std::string& bundleID, bool granted,
                                            vnp::fnd::ErrorRef* error) {
  return settingsCall("setPrivacyAccessForService:bundleID:granted:error:", {service, bundleID, granted ? "1" : "0"},
                      error);
}

bool FakeDevice::resetPrivacyAccessForService(const std::string& service, const std::string& bundleID,
                                              vnp::fnd::ErrorRef* error) {
  return settingsCall("resetPrivacyAccessForService:bundleID:error:", {service, bundleID}, error);
}

bool FakeDevice::setHardwareKeyboardEnabled(bool enabled, std::uint64_t keyboardType, vnp::fnd::ErrorRef* error) {
  return settingsCall(
      "setHardwareKeyboardEnabled:keyboardType:error:", {enabled ? "1" : "0", std::to_string(keyboardType)}, error);
}

// Records the request but leaves interfaceStyle alone, so currentUIInterfaceStyle() keeps
// answering what the test put there. The content size and contrast setters work the same way.
bool FakeDevice::setUIInterfaceStyle(std::int64_t style, vnp::fnd::ErrorRef* error) {
  return settingsCall("setUIInterfaceStyle:error:", {std::to_string(style)}, error);
}

bool FakeDevice::setContentSizeCategory(std::int64_t category, vnp::fnd::ErrorRef* error) {
  return settingsCall("setContentSizeCategory:error:", {std::to_string(category)}, error);
}

bool FakeDevice::setIncreaseContrastEnabled(bool enabled, vnp::fnd::ErrorRef* error) {
  return settingsCall("setIncreaseContrastEnabled:error:", {enabled ? "1" : "0"}, error);
}

bool FakeDevice::darwinNotificationSetState(std::uint64_t state, const std::string& name, vnp::fnd::ErrorRef* error) {
  return settingsCall("darwinNotificationSetState:name:error:", {std::to_string(state), name}, error);
}

bool FakeDevice::postDarwinNotification(const std::string& name, vnp::fnd::ErrorRef* error) {
  return settingsCall("postDarwinNotification:error:", {name}, error);
}

std::vector<std::string> FakeDevice::settingsCalls() const {
  std::lock_guard guard(spawnMutex_);
  return settingsCalls_;
}

// An empty dictionary is a valid listing with no applications; only an unset one is a failure. If
// installedAppsError is null too, the caller gets neither a listing nor an error.
std::optional<vnp::cf::Dict> FakeDevice::installedAppsWithError(vnp::fnd::ErrorRef* error) {
  if (!installedApps && error) *error = installedAppsError;
  return installedApps;
}

bool FakeDevice::applicationIsInstalled(const std::string& bundleID, vnp::fnd::ErrorRef* error) {
  // Runs before installedApps is read, so the hook can make an application appear or vanish in
  // time for this very answer.
  if (onLookup) onLookup();
  applicationCalls.push_back("applicationIsInstalled " + bundleID);
  if (installedApps && installedApps->contains(bundleID)) return true;
  if (error) *error = installedAppsError ? installedAppsError : simError(vnp::cs::kSimErrorIncorrectState);
  return false;
}

std::optional<vnp::cf::Dict> FakeDevice::propertiesOfApplication(const std::string& bundleID,
                                                                 vnp::fnd::ErrorRef* error) {
  applicationCalls.push_back("propertiesOfApplication " + bundleID);
  if (installedApps && installedApps->contains(bundleID)) {
    // An application listed with a value that is not a dictionary counts as installed for
    // applicationIsInstalled, but is refused here.
    if (const auto* properties = installedApps->at(bundleID).get<vnp::cf::Dict>()) return *properties;
  }
  if (error) *error = simError(vnp::cs::kSimErrorIncorrectState);
  return std::nullopt;
}

// Success does not remove the entry from installedApps; later lookups still find the application
// unless the test removes it.
bool FakeDevice::uninstallApplication(const std::string& bundleID, const vnp::cf::Dict&, vnp::fnd::ErrorRef* error) {
  applicationCalls.push_back("uninstallApplication " + bundleID);
  if (uninstallError && error) *error = uninstallError;
  return !uninstallError;
}

bool FakeDevice::terminateApplicationWithID(const std::string& bundleID, vnp::fnd::ErrorRef* error) {
  applicationCalls.push_back("terminateApplicationWithID " + bundleID);
  if (terminateError && error) *error = terminateError;
  return !terminateError;
}

bool FakeDevice::installApplication(const std::string& bundlePath, const vnp::cf::Dict& options,
                                    vnp::fnd::ErrorRef* error) {
  auto identifier = options.find("CFBundleIdentifier");
  // A missing identifier and one that is not a string are treated alike: "nil" in the record and
  // an empty string for onInstall.
  const auto* text = identifier == options.end() ? nullptr : identifier->second.get<std::string>();
  applicationCalls.push_back("installApplication " + bundlePath + " " + (text ? *text : std::string("nil")));
  vnp::fnd::ErrorRef result;
  // Each call uses up one scripted result. With {error, null}, the first install fails, the second
  // succeeds by its null entry, and later ones succeed because the list is empty.
  if (!installResults.empty()) {
    result = installResults.front();
    installResults.erase(installResults.begin());
  }
  if (result) {
    if (error) *error = result;
    return false;
  }
  if (onInstall) onInstall(bundlePath, text ? *text : std::string());
  return true;
}

void FakeDevice::launchApplicationAsyncWithID(const std::string& bundleID, const vnp::cf::Dict& options,
                                              vnp::dispatch::Queue completionQueue,
                                              vnp::cs::LaunchCompletion completion) {
  applicationCalls.push_back("launchApplicationAsyncWithID " + bundleID);
  launchOptions.push_back(options);
  // The hook runs at once on the caller's thread; only delivery of its answer waits for the
  // completion queue. Without a hook the answer is an error with pid 0.
  auto answer = onLaunch ? onLaunch(bundleID) : std::pair{simError(vnp::cs::kSimErrorIncorrectState), pid_t{0}};
  completionQueue.async([completion = std::move(completion), answer] { completion(answer.first, answer.second); });
}

bool FakeDevice::isAvailableWithError(vnp::fnd::ErrorRef* error) {
  if (available_) return true;
  if (error) *error = availabilityError ? availabilityError : simError(vnp::cs::kSimErrorIncorrectState);
  return false;
}

// The names are indexed by state number, so 1 is "Shutdown" and 3 is "Booted"; 5 and above give
// "Unknown". The atomic is loaded once so that the bounds check and the lookup use the same value.
std::string FakeDevice::stateString() {
  static const char* const kNames[] = {"Creating", "Shutdown", "Booting", "Booted", "Shutting Down"};
  const auto state = state_.load();
  return state < std::size(kNames) ? kNames[state] : "Unknown";
}

// The attempt is recorded even when refused. Unlike the media errors, locationError is not used
// up: calls fail until the test clears it.
bool FakeDevice::setLocationWithLatitude(double latitude, double longitude, vnp::fnd::ErrorRef* error) {
  locations.emplace_back(latitude, longitude);
  if (locationError && error) *error = locationError;
  return !locationError;
}

bool FakeDevice::addMedia(const std::vector<std::string>& urls, vnp::fnd::ErrorRef* error) {
  mediaCalls.push_back(urls);
  // Any entry makes the call fail, even a null one, which then reports no error; in installResults
  // a null entry means success.
  if (mediaErrors.empty()) return true;
  if (error) *error = mediaErrors.front();
  mediaErrors.erase(mediaErrors.begin());
  return false;
}

std::vector<FakeDevice::Spawn> FakeDevice::spawns() const {
  std::lock_guard guard(spawnMutex_);
  return spawns_;
}

void FakeDevice::bootAsyncWithOptions(const vnp::cf::Dict& options, vnp::dispatch::Queue queue,
                                      vnp::cs::Completion completion) {
  Call call;
  {
    std::lock_guard lock(mutex);
    bootOptions.push_back(options);
    // The hook is copied under the lock and called after its release, because the mutex is not
    // recursive and a hook may lock it or replace onBoot. A hook takes over fully: it must change
    // the state and call the completion itself.
    call = onBoot;
  }
  if (call) return call(std::move(queue), std::move(completion));
  // Goes straight to booted without passing through the booting state, and does so before queuing
  // the completion, which therefore finds the device booted.
  changeState(3);
  queue.async([completion] { completion(nullptr); });
}

// The cast is needed because a const read has to lock the mutex and advance the read counter.
std::shared_ptr<vnp::cs::SimDeviceBootInfo> FakeDevice::bootStatus() const {
  auto* self = const_cast<FakeDevice*>(this);
  std::lock_guard lock(self->mutex);
  if (self->bootStatuses.empty()) return nullptr;
  const std::size_t read = static_cast<std::size_t>(self->bootStatusReads++);
  // The last status repeats once the list runs out: with three entries, four reads return entries
  // 0, 1, 2 and 2. Reads of an empty list return null and are not counted.
  return self->bootStatuses[std::min(read, self->bootStatuses.size() - 1)];
}

void FakeDevice::shutdownAsyncWithCompletionQueue(vnp::dispatch::Queue queue, vnp::cs::Completion completion) {
  // Counted before the hook is consulted, so scripted shutdowns count as well.
  ++shutdownCalls;
  Call call;
  {
    std::lock_guard lock(mutex);
    call = onShutdown;
  }
  if (call) return call(std::move(queue), std::move(completion));
  changeState(1);
  queue.async([completion] { completion(nullptr); });
}

void FakeDevice::eraseContentsAndSettingsAsyncWithCompletionQueue(vnp::dispatch::Queue queue,
                                                                  vnp::cs::Completion completion) {
  ++eraseCalls;
  Call call;
  {
    std::lock_guard lock(mutex);
    call = onErase;
  }
  if (call) return call(std::move(queue), std::move(completion));
  // Leaves the device shut down whatever state it was in, and notifies even if it was shut down
  // already.
  changeState(1);
  queue.async([completion] { completion(nullptr); });
}

bool FakeDevice::openURL(const std::string&, vnp::fnd::ErrorRef* error) {
  const int call = ++openURLCalls;
  // With openURLFailures at 2, calls 1 and 2 fail with codes 101 and 102 and call 3 succeeds; the
  // distinct codes show which attempt an error came from.
  if (call <= openURLFailures) {
    if (error) *error = simError(100 + call);
    return false;
  }
  return true;
}

vnp::mach::port_t FakeDevice::lookup(const std::string&, vnp::fnd::ErrorRef* error) {
  if (error) *error = simError(vnp::cs::kSimErrorServiceUnsupported);
  return vnp::mach::kPortNull;
}

// Returns a snapshot, so callers can iterate while devices are added or removed; the devices
// themselves are shared.
std::map<vnp::fnd::UUID, std::shared_ptr<vnp::cs::SimDevice>> FakeDeviceSet::devicesByUDID() const {
  std::lock_guard lock(mutex_);
  return {devices_.begin(), devices_.end()};
}

std::vector<std::shared_ptr<vnp::cs::SimDevice>> FakeDeviceSet::availableDevices() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<vnp::cs::SimDevice>> devices;
  for (const auto& [udid, device] : devices_) {
    if (device->available()) devices.push_back(device);
  }
  return devices;
}

std::shared_ptr<FakeDevice> FakeDeviceSet::add(std::shared_ptr<FakeDevice> device) {
  // Linked before it is listed, so whoever finds the device in the map can already reach its set.
  // The set must itself be held by a shared_ptr, or shared_from_this throws. A device with the
  // same UDID replaces the earlier entry.
  device->set_ = std::static_pointer_cast<FakeDeviceSet>(shared_from_this());
  std::lock_guard lock(mutex_);
  devices_[device->UDID()] = device;
  return device;
}

// Only the listing changes: the removed device still returns this set from deviceSet(), and an
// unknown UDID is ignored.
void FakeDeviceSet::remove(const vnp::fnd::UUID& udid) {
  std::lock_guard lock(mutex_);
  devices_.erase(udid);
}

bool FakeDeviceSet::contains(const vnp::fnd::UUID& udid) const {
  std::lock_guard lock(mutex_);
  return devices_.contains(udid);
}

void FakeDeviceSet::changeState(const std::shared_ptr<FakeDevice>& device, std::uint64_t state) {
  device->changeState(state);
  // The device's own notifier has already been told by the call above. The set's message adds the
  // device itself, since its observers could not otherwise tell which one changed.
  notifier_->post(vnp::cs::NotificationInfo{
      {vnp::cs::kNotificationKey, vnp::cf::Value(vnp::cs::kNotificationDeviceState)},
      {vnp::cs::kNotificationNewStateKey, vnp::cf::Value(static_cast<std::int64_t>(state))},
      {vnp::cs::kNotificationDeviceKey, std::shared_ptr<vnp::objc::Object>(device)},
  });
}

void FakeDeviceSet::createDeviceAsyncWithType(const std::shared_ptr<vnp::cs::SimDeviceType>& type,
                                              const std::shared_ptr<vnp::cs::SimRuntime>& runtime,
                                              const std::string& name, vnp::dispatch::Queue queue,
                                              vnp::cs::DeviceCompletion completion) {
  // Recorded before the hook is tried, so a test can check the request even when it scripts a
  // failure.
  createdType = type;
  createdName = name;
  if (onCreate) return onCreate(std::move(queue), std::move(completion));
  // The device is listed in state 1, shut down, before the completion is queued, so a caller can
  // look it up as soon as it is told.
  auto device = add(std::make_shared<FakeDevice>(name, 1, type, runtime));
  queue.async([completion, device] { completion(nullptr, device); });
}

void FakeDeviceSet::cloneDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, const std::string& name,
                                     const std::shared_ptr<vnp::cs::SimDeviceSet>& toSet, vnp::dispatch::Queue queue,
                                     vnp::cs::DeviceCompletion completion) {
  // The target must be a FakeDeviceSet, as the result of the cast is used unchecked. The clone is
  // added there, not to this set, and takes over only the type and runtime; installed
  // applications, hooks and state are not carried over.
  auto destination = std::dynamic_pointer_cast<FakeDeviceSet>(toSet);
  auto clone = destination->add(std::make_shared<FakeDevice>(name, 1, device->deviceType(), device->runtime()));
  queue.async([completion, clone] { completion(nullptr, clone); });
}

void FakeDeviceSet::deleteDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, vnp::dispatch::Queue queue,
                                      vnp::cs::Completion completion) {
  ++deleteCalls;
  // With keepDeletedListed the deletion still reports success while the device stays listed, which
  // lets a test exercise waiting for a removal that does not come.
  if (!keepDeletedListed) remove(device->UDID());
  queue.async([completion] { completion(nullptr); });
}

std::shared_ptr<vnp::cs::SimDeviceSet> FakeServiceContext::defaultDeviceSetWithError(vnp::fnd::ErrorRef* error) {
  if (failSets || !defaultSet) {
    if (error) *error = simError(2);
    return nullptr;
  }
  return defaultSet;
}

std::shared_ptr<vnp::cs::SimDeviceSet> FakeServiceContext::deviceSetWithPath(const std::string& path,
                                                                             vnp::fnd::ErrorRef* error) {
  // Failed attempts are recorded too. Each success builds a new, empty set, so opening one path
  // twice gives two unrelated sets.
  openedPaths.push_back(path);
  if (failSets) {
    if (error) *error = simError(3);
    return nullptr;
  }
  auto set = std::make_shared<FakeDeviceSet>(path);
  return set;
}

namespace {

class NoLoader : public FrameworkLoading {
 public:
  void loadPrivateFrameworks(const Logger&) override {}
};

class FakeServiceContextClass : public vnp::cs::SimServiceContextClass {
 public:
  explicit FakeServiceContextClass(FakeCoreSimulator& fake)
      : SimServiceContextClass("SimServiceContext"), fake_(fake) {}
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "sharedServiceContextForDeveloperDir:error:";
  }
  std::shared_ptr<vnp::cs::SimServiceContext> sharedServiceContextForDeveloperDir(const std::string& developerDir,
                                                                                  vnp::fnd::ErrorRef* error) override {
    // Counts failed attempts too, so a test can check how often a context was asked for.
    ++fake_.contextCreations;
    if (fake_.contextFails) {
      if (error) *error = simError(7);
      return nullptr;
    }
    // There is one context for all callers, so a later request with another directory also changes
    // what earlier holders read from developerDir().
    fake_.context->developerDir_ = developerDir;
    return fake_.context;
  }

 private:
  FakeCoreSimulator& fake_;
};

// Reads the fake's fields on each call, so changes made after install() take effect. The
// defaultSet used here belongs to FakeCoreSimulator and is separate from the field of that name in
// the service context; a test that needs both must set both.
class FakeDeviceSetClass : public vnp::cs::SimDeviceSetClass {
 public:
  explicit FakeDeviceSetClass(FakeCoreSimulator& fake) : SimDeviceSetClass("SimDeviceSet"), fake_(fake) {}
  std::optional<std::string> defaultSetPath() override { return fake_.defaultSetPath; }
  std::shared_ptr<vnp::cs::SimDeviceSet> defaultSet() override { return fake_.defaultSet; }

 private:
  FakeCoreSimulator& fake_;
};

}  // namespace

FakeCoreSimulator& FakeCoreSimulator::install() {
  // The static initialiser runs once, so the classes are registered a single time however many
  // tests call install(). The object is never deleted because the registered classes hold
  // references to it. Its fields carry over from test to test, so each test has to reset the ones
  // it relies on.
  static FakeCoreSimulator* fake = [] {
    auto* made = new FakeCoreSimulator();
    vnp::objc::registerClass(std::make_shared<FakeServiceContextClass>(*made));
    vnp::objc::registerClass(std::make_shared<FakeDeviceSetClass>(*made));
    made->frameworks = std::make_shared<NoLoader>();
    return made;
  }();
  return *fake;
}

}  // namespace vn::testing
