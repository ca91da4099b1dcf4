/*
 * Keeps a directory of simulated devices in step with the objects handed to callers. Listings
 * re-read the directory and go through a cache, so a device keeps its object while its folder
 * stays. Create, clone and delete run one at a time on the set's own queue, and take a lock file
 * in the directory for the part that adds or removes a folder, which also holds off other
 * processes. Sets are shared per real path, so callers should get them through open(). State
 * changes reach handlers through notifiers, and a watcher runs only while handlers are registered.
 */
#include "standin/frameworks/CoreSimulator/DeviceSet.h"

#include <filesystem>

#include "standin/common/FileLock.h"
#include "standin/common/RealPath.h"
#include "standin/common/ServiceAddress.h"
#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/Completion.h"
#include "standin/frameworks/CoreSimulator/Device.h"
#include "standin/frameworks/CoreSimulator/Notifier.h"
#include "standin/frameworks/CoreSimulator/SetWatcher.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/fnd/System.h"

namespace fs = std::filesystem;

namespace vnsim::coresimulator {

namespace {

// Allocated once and never freed, so a thread still opening a set while the process exits does not
// find a destroyed mutex. It guards openSets().
vnbase::Mutex& setsMutex() {
  static auto* mutex = new vnbase::Mutex();
  return *mutex;
}

// Every set opened in the process, by real path. Sets live as long as the process.
std::map<std::string, std::shared_ptr<DeviceSet>>& openSets() {
  static auto* sets = new std::map<std::string, std::shared_ptr<DeviceSet>>();
  return *sets;
}

}  // namespace

std::string DeviceSet::defaultPath() { return vnp::fnd::homeDirectory() + "/Library/Developer/CoreSimulator/Devices"; }

// Resolves the path to one spelling, then looks it up, so two spellings of the same directory
// share a set. A directory seen for the first time also gets its marker file before the set is
// registered; if that write fails nothing is registered, and a later call tries again.
std::shared_ptr<DeviceSet> DeviceSet::open(const std::string& path, vnp::fnd::ErrorRef* error) {
  if (path.empty() || path.front() != '/') {
    if (error) *error = makeError("A device set path must be absolute: '" + path + "'");
    return nullptr;
  }
  // The error_code forms of the filesystem calls report failure through the variable instead of
  // throwing, so each problem can become an error for the caller.
  std::error_code failure;
  fs::create_directories(path, failure);
  if (failure) {
    if (error) *error = makeError("Could not make the device set directory " + path + ": " + failure.message());
    return nullptr;
  }
  const auto resolved = realPath(path);
  if (!resolved || !fs::is_directory(*resolved, failure)) {
    if (error) *error = makeError("The device set path " + path + " is not a directory");
    return nullptr;
  }
  std::string real = *resolved;
  // The default set keeps the path callers build from the home directory, even where the home
  // directory is reached through a link, so that they recognise it.
  if (const std::string preferred = fs::path(defaultPath()).lexically_normal().string();
      real != preferred && fs::equivalent(real, preferred, failure)) {
    real = preferred;
  }
  // Held from the lookup to the emplace, so two threads opening the same new path cannot each
  // build a set and end up with separate device caches.
  vnbase::MutexLock lock(setsMutex());
  auto& sets = openSets();
  if (auto it = sets.find(real); it != sets.end()) return it->second;
  const std::string marker = (fs::path(real) / "device_set.plist").string();
  vnp::fnd::ErrorRef writeError;
  // An existing marker is left as it is; only a missing one is written.
  if (!fs::exists(marker, failure) &&
      !vnp::fnd::writePropertyListToFile(vnp::cf::Dict{{"Version", 1}}, marker, vnp::fnd::PropertyListFormat::xml,
                                         &writeError)) {
    // The system's reason alone ("Permission denied") would not say which file.
    if (error) {
      *error = makeError("Could not write the device set's marker " + marker + ": " +
                         (writeError ? writeError->localizedDescription() : std::string("unknown error")));
    }
    return nullptr;
  }
  auto set = std::make_shared<DeviceSet>(real, installedCatalog());
  sets.emplace(real, set);
  return set;
}

// The object must be owned by a shared_ptr, as the one from open() is, because most operations
// call shared_from_this() to hand the set to devices, queued work and the notifier.
DeviceSet::DeviceSet(std::string path, std::shared_ptr<const Catalog> catalog)
    : path_(std::move(path)), catalog_(std::move(catalog)), work_("com.quorvel.vnsim.CoreSimulator.device-set") {}

DeviceSet::~DeviceSet() = default;

// Selectors are compared as whole strings, colons included. A method added to the class stays
// invisible to callers that probe first until its selector is listed here.
bool DeviceSet::respondsToSelector(std::string_view selector) const {
  return selector == "setPath" || selector == "devicesByUDID" || selector == "availableDevices" ||
         selector == "notificationManager" ||
         selector == "createDeviceAsyncWithType:runtime:name:completionQueue:completionHandler:" ||
         selector == "cloneDeviceAsync:name:toSet:completionQueue:completionHandler:" ||
         selector == "deleteDeviceAsync:completionQueue:completionHandler:";
}

// Looks in the cache, then reads the device's folder with the mutex released so that slow disk
// access does not block other lookups. Returns null when there is no folder or no record; a folder
// whose record cannot be used still yields a device, one that carries the reason.
std::shared_ptr<Device> DeviceSet::deviceFor(const vnp::fnd::UUID& udid) const {
  {
    vnbase::MutexLock lock(devicesMutex_);
    if (auto it = devices_.find(udid); it != devices_.end()) return it->second;
  }
  DeviceDirectory directory(path_ + "/" + udid.UUIDString());
  // A link in a device's place is no device: following it, erase or boot would work on a folder
  // outside the set.
  std::error_code failure;
  if (!fs::is_directory(fs::symlink_status(directory.path(), failure))) return nullptr;
  // A Device takes a non-const set, while this method is const because listing is; the cast
  // bridges the two.
  auto self = std::const_pointer_cast<DeviceSet>(std::static_pointer_cast<const DeviceSet>(shared_from_this()));
  vnp::fnd::ErrorRef error;
  auto record = directory.read(&error);
  std::shared_ptr<Device> device;
  // The record must name the same UDID as its folder. A folder copied by hand under another UDID
  // still holds the first one's record, and would otherwise give two devices with one identity.
  if (record && record->udid == udid) {
    device = std::make_shared<Device>(*record, directory.path(), self, catalog_);
  } else if (!record && error && error->domain() == vnp::fnd::kPOSIXErrorDomain && error->code() == ENOENT) {
    return nullptr;  // a device being made, or a folder that was never one
  } else {
    device = Device::unusable(
        udid, directory.path(), self, catalog_,
        record ? "its record names another device, " + record->udid.UUIDString() : unusableRecordReason(error));
  }
  vnbase::MutexLock lock(devicesMutex_);
  // Another thread may have cached the same UDID while the disk was read. emplace then keeps the
  // earlier entry, so both callers get that object and the one made here is dropped.
  return devices_.emplace(udid, device).first->second;
}

// Walks the folder, turns each UDID-named entry into its cached or new object, and then drops
// cache entries that were not met. Half-deleted folders are collected on the way and dealt with
// after the walk, so the directory is not changed by this call while it is being iterated.
std::map<vnp::fnd::UUID, std::shared_ptr<Device>> DeviceSet::scan() const {
  std::map<vnp::fnd::UUID, std::shared_ptr<Device>> found;
  std::vector<std::string> leftovers;
  std::error_code failure;
  // Devices come and go while the folder is read; a failed read ends the listing, never throws.
  for (fs::directory_iterator it(path_, failure), end; !failure && it != end; it.increment(failure)) {
    const auto& entry = *it;
    if (entry.path().filename().string().starts_with(kDeletingPrefix)) leftovers.push_back(entry.path().string());
    auto udid = vnp::fnd::UUID::fromString(entry.path().filename().string());
    // Folders of other names (deletions in progress, anything a user left) are not devices.
    if (!udid || udid->UUIDString() != entry.path().filename().string()) continue;
    if (auto device = deviceFor(*udid)) found.emplace(*udid, std::move(device));
  }
  if (!leftovers.empty()) reclaimLeftovers(leftovers);
  vnbase::MutexLock lock(devicesMutex_);
  // With A and B cached and only B on disk, A leaves the cache. A caller that still holds A keeps
  // its object alive, but a folder that later appears under that UDID gets a new one.
  std::erase_if(devices_, [&](const auto& entry) { return !found.contains(entry.first); });
  return found;
}

// A delete ended half way (killed) leaves its renamed folder; one that is not under way (the set
// lock is free) is finished here.
void DeviceSet::reclaimLeftovers(const std::vector<std::string>& leftovers) const {
  // The last argument asks not to wait, unlike in addDevice and deleteDeviceAsync, so a listing is
  // not held up by a long copy or delete. When the lock is busy the leftovers stay for a later
  // scan.
  auto setLock = FileLock::acquire(path_ + "/.set.lock", FileLock::Mode::exclusive, false);
  if (!setLock) return;
  for (const auto& leftover : leftovers) removeLeftover(leftover);
}

// Tries a plain recursive removal first and changes permissions only if that fails. Callers hold
// the set lock, which keeps two removals off the same folder.
void DeviceSet::removeLeftover(const std::string& path) {
  // Its service sockets go too: a killed runtime could not remove them, and a running one ends.
  ServiceFolder::removeRecorded(path);
  std::error_code failure;
  fs::remove_all(path, failure);
  if (!failure) return;
  // A folder closed to its owner (mode 000) is opened first; the rest is removed as it can be.
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, failure), end;
       !failure && it != end; it.increment(failure)) {
    std::error_code ignored;
    // Links are left out because changing permissions follows a link and would alter its target,
    // which may lie outside the set. The iterator enters a directory on the next increment, so one
    // opened here can be descended into.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // Adding keeps the bits already there: mode 050 becomes 750.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, failure);
  // A failure here is not reported. What remains keeps its deletion prefix, so the next scan finds
  // it and tries again.
  fs::remove_all(path, failure);
}

std::map<vnp::fnd::UUID, std::shared_ptr<vnp::cs::SimDevice>> DeviceSet::devicesByUDID() const {
  std::map<vnp::fnd::UUID, std::shared_ptr<vnp::cs::SimDevice>> devices;
  for (auto& [udid, device] : scan()) devices.emplace(udid, device);
  return devices;
}

// Rescans the disk on each call and keeps the order of the scan's map, which is by UDID.
std::vector<std::shared_ptr<vnp::cs::SimDevice>> DeviceSet::availableDevices() const {
  std::vector<std::shared_ptr<vnp::cs::SimDevice>> devices;
  for (auto& [udid, device] : scan()) {
    if (device->available()) devices.push_back(device);
  }
  return devices;
}

// Made on first use; call_once lets several threads ask at the same time and get the same
// notifier.
std::shared_ptr<vnp::objc::Object> DeviceSet::notificationManager() const {
  std::call_once(notifierOnce_, [this] {
    // The set owns the notifier, so a strong pointer in its callback would form a cycle and
    // neither would be freed. Once the set is gone the callback does nothing.
    auto weakSelf = std::weak_ptr<DeviceSet>(
        std::const_pointer_cast<DeviceSet>(std::static_pointer_cast<const DeviceSet>(shared_from_this())));
    notifier_ = std::make_shared<Notifier>([weakSelf](int delta) {
      if (auto self = weakSelf.lock()) self->registrationsChanged(delta);
    });
  });
  return notifier_;
}

// Adjusts the count by delta and starts or stops the watcher at the edges: going from 0 to 1 makes
// it, 1 to 2 leaves it alone, and only the return to 0 moves it out to be destroyed.
void DeviceSet::registrationsChanged(int delta) {
  std::unique_ptr<SetWatcher> stopped;
  {
    vnbase::MutexLock lock(watcherMutex_);
    registrations_ += delta;
    if (registrations_ > 0 && !watcher_) {
      auto self = std::static_pointer_cast<DeviceSet>(shared_from_this());
      watcher_ = std::make_unique<SetWatcher>(self);
    } else if (registrations_ == 0) {
      stopped = std::move(watcher_);
    }
  }
  // The watcher's thread is joined outside the lock: it may be about to post.
  stopped.reset();
}

// Tells the device's handlers first, then the set's. The device key is added between the two
// posts, so only the set's handlers, which hear about many devices, are told which one changed.
void DeviceSet::postStateChange(const std::shared_ptr<Device>& device, std::uint64_t newState) const {
  vnp::cs::NotificationInfo info{
      {vnp::cs::kNotificationKey, vnp::cf::Value(vnp::cs::kNotificationDeviceState)},
      {vnp::cs::kNotificationNewStateKey, vnp::cf::Value(newState)},
  };
  if (auto manager = std::static_pointer_cast<Notifier>(device->notificationManager())) manager->post(info);
  info.emplace(vnp::cs::kNotificationDeviceKey, std::static_pointer_cast<vnp::objc::Object>(device));
  std::static_pointer_cast<Notifier>(notificationManager())->post(info);
}

// Waits for the set lock and holds it until it returns, so the folder is created, filled or rolled
// back without another add or delete in between. A null copyDataFrom makes an empty data skeleton;
// otherwise that directory's content is copied.
std::shared_ptr<Device> DeviceSet::addDevice(const std::string& name, const std::string& deviceType,
                                             const std::string& runtime, const std::string* copyDataFrom,
                                             vnp::fnd::ErrorRef* error) {
  if (!isValidDeviceName(name)) {
    if (error) *error = makeError("A device name must be UTF-8 text without control characters");
    return nullptr;
  }
  vnp::posix::FileFailure lockFailure;
  auto setLock = FileLock::acquire(path_ + "/.set.lock", FileLock::Mode::exclusive, true, &lockFailure);
  if (!setLock) {
    if (error) *error = makeFileError("Could not lock the device set " + path_, lockFailure);
    return nullptr;
  }
  DeviceRecord record;
  record.name = name;
  record.deviceType = deviceType;
  record.runtime = runtime;
  DeviceDirectory directory(path_ + "/" + record.udid.UUIDString());
  std::error_code failure;
  // create_directory returns false for a folder that already exists, so an existing device is not
  // written over.
  if (!fs::create_directory(directory.path(), failure)) {
    if (error) *error = makeError("Could not make the device directory " + directory.path() + ": " + failure.message());
    return nullptr;
  }
  // The record goes to disk before the data and again after it, and the state is set to shutdown
  // only for the second write. Any failing step returns false, and the partial folder is then
  // removed.
  auto made = [&]() -> bool {
    if (!directory.write(record, error)) return false;
    if (copyDataFrom) {
      // Links are copied as links; following them would pull in whatever they point to.
      fs::copy(*copyDataFrom, directory.dataPath(), fs::copy_options::recursive | fs::copy_options::copy_symlinks,
               failure);
      if (failure) {
        if (error) *error = makeError("Could not copy the device data: " + failure.message());
        return false;
      }
    } else if (!directory.makeDataSkeleton(error)) {
      return false;
    }
    record.setState(DeviceState::shutdown);
    return directory.write(record, error);
  }();
  if (!made) {
    fs::remove_all(directory.path(), failure);
    return nullptr;
  }
  return deviceFor(record.udid);
}

// The checks run on the work queue, so bad arguments are also reported through the completion.
// Their order matters: each branch relies on the earlier ones having ruled out a null type or
// runtime.
void DeviceSet::createDeviceAsyncWithType(const std::shared_ptr<vnp::cs::SimDeviceType>& deviceType,
                                          const std::shared_ptr<vnp::cs::SimRuntime>& runtime, const std::string& name,
                                          vnp::dispatch::Queue completionQueue, vnp::cs::DeviceCompletion completion) {
  // The queued block holds the set, so the set outlives work that is still waiting.
  auto self = std::static_pointer_cast<DeviceSet>(shared_from_this());
  work_.async([self, deviceType, runtime, name, completionQueue, completion = std::move(completion)]() mutable {
    vnp::fnd::ErrorRef error;
    std::shared_ptr<Device> device;
    const auto typeIdentifier = deviceType ? deviceType->identifier() : std::nullopt;
    const auto runtimeIdentifier = runtime ? runtime->identifier() : std::nullopt;
    if (!typeIdentifier || !self->catalog_->deviceType(*typeIdentifier)) {
      error = makeError("Invalid device type: " + (deviceType ? deviceType->description() : std::string("(null)")));
    } else if (!runtimeIdentifier || !self->catalog_->runtime(*runtimeIdentifier) || !runtime->available()) {
      error = makeError("Invalid runtime: " + (runtime ? runtime->description() : std::string("(null)")));
    } else if (!runtime->supportsDeviceType(deviceType)) {
      error = makeError("Incompatible device: " + deviceType->description() + " is not supported by " +
                        runtime->description());
    } else if (name.empty()) {
      error = makeError("A device needs a name");
    } else {
      device = self->addDevice(name, *typeIdentifier, *runtimeIdentifier, nullptr, &error);
    }
    complete(completionQueue, std::move(completion), error, device);
  });
}

// Runs on the source set's queue even when the destination is another set; the destination's lock
// file, taken in addDevice, is what orders it with that set's own work.
void DeviceSet::cloneDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, const std::string& name,
                                 const std::shared_ptr<vnp::cs::SimDeviceSet>& toSet,
                                 vnp::dispatch::Queue completionQueue, vnp::cs::DeviceCompletion completion) {
  auto self = std::static_pointer_cast<DeviceSet>(shared_from_this());
  work_.async([self, device, name, toSet, completionQueue, completion = std::move(completion)]() mutable {
    vnp::fnd::ErrorRef error;
    std::shared_ptr<Device> clone;
    auto source = std::dynamic_pointer_cast<Device>(device);
    auto destination = std::dynamic_pointer_cast<DeviceSet>(toSet);
    if (!source || !destination) {
      error = makeError("Only devices and sets of this framework can be cloned");
    } else {
      // Hold the source still while its data is copied.
      auto sourceLock = source->directory().lock(&error);
      // If the lock or the read fails, record is empty and error is already filled in, so neither
      // branch below runs and the completion gets that error.
      auto record = sourceLock ? source->directory().read(&error) : std::nullopt;
      // Both tests are needed: the record can say shutdown while a runtime process is still alive
      // and writing to the data.
      if (record && (record->state != static_cast<std::uint64_t>(DeviceState::shutdown) ||
                     source->directory().isRuntimeAlive())) {
        error = makeError("Unable to clone device in current state: " + stateName(record->state),
                          vnp::cs::kSimErrorIncorrectState);
      } else if (record) {
        const std::string sourceData = source->directory().dataPath();
        clone = destination->addDevice(name.empty() ? record->name : name, record->deviceType, record->runtime,
                                       &sourceData, &error);
      }
    }
    complete(completionQueue, std::move(completion), error, clone);
  });
}

// Renames the folder away, then removes it, all under the set lock. Once the rename succeeds the
// delete counts as done, and files that resist removal do not turn into an error.
void DeviceSet::deleteDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device,
                                  vnp::dispatch::Queue completionQueue, vnp::cs::Completion completion) {
  auto self = std::static_pointer_cast<DeviceSet>(shared_from_this());
  work_.async([self, device, completionQueue, completion = std::move(completion)]() mutable {
    vnp::fnd::ErrorRef error;
    const std::string udid = device ? device->UDID().UUIDString() : "";
    const std::string path = self->path_ + "/" + udid;
    vnp::posix::FileFailure lockFailure;
    auto setLock = FileLock::acquire(self->path_ + "/.set.lock", FileLock::Mode::exclusive, true, &lockFailure);
    std::error_code failure;
    // The device test comes first because a null device gives an empty UDID, and the path would
    // then be the set directory itself, which does exist.
    if (!device || !fs::is_directory(path, failure)) {
      error = makeError("Device " + udid + " is not in the set " + self->path_);
    } else if (!setLock) {
      error = makeFileError("Could not lock the device set " + self->path_, lockFailure);
    } else {
      // Out of the listing at once; a runtime still running sees its folder go and ends.
      const std::string doomed = self->path_ + "/.deleting-" + udid;
      fs::rename(path, doomed, failure);
      if (failure) {
        error = makeError("Could not delete the device " + udid + ": " + failure.message());
      } else {
        removeLeftover(doomed);
      }
    }
    complete(completionQueue, std::move(completion), error);
  });
}

}  // namespace vnsim::coresimulator
