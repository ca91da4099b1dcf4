// A device set: a directory holding one folder per device, named by its UDID.
//
//   device_set.plist  {Version: 1}
//   .set.lock         held while devices are added or removed
//   <UDID>/           see standin/common/DeviceDirectory.h
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "standin/frameworks/CoreSimulator/Profiles.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/dispatch/Queue.h"

namespace vnsim::coresimulator {

class Device;
class Notifier;
class SetWatcher;

class DeviceSet final : public vnp::cs::SimDeviceSet {
 public:
  // The set at a directory, made when missing; one object per real path in the process. Null
  // and an error when the directory cannot be made or resolved.
  static std::shared_ptr<DeviceSet> open(const std::string& path, vnp::fnd::ErrorRef* error);
  // The user's default set path.
  static std::string defaultPath();

  DeviceSet(std::string path, std::shared_ptr<const Catalog> catalog);
  ~DeviceSet() override;

  std::optional<std::string> setPath() const override { return path_; }
  std::map<vnp::fnd::UUID, std::shared_ptr<vnp::cs::SimDevice>> devicesByUDID() const override;
  std::vector<std::shared_ptr<vnp::cs::SimDevice>> availableDevices() const override;
  std::shared_ptr<vnp::objc::Object> notificationManager() const override;
  void createDeviceAsyncWithType(const std::shared_ptr<vnp::cs::SimDeviceType>& deviceType,
                                 const std::shared_ptr<vnp::cs::SimRuntime>& runtime, const std::string& name,
                                 vnp::dispatch::Queue completionQueue, vnp::cs::DeviceCompletion completion) override;
  void cloneDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, const std::string& name,
                        const std::shared_ptr<vnp::cs::SimDeviceSet>& toSet, vnp::dispatch::Queue completionQueue,
                        vnp::cs::DeviceCompletion completion) override;
  void deleteDeviceAsync(const std::shared_ptr<vnp::cs::SimDevice>& device, vnp::dispatch::Queue completionQueue,
                         vnp::cs::Completion completion) override;
  bool respondsToSelector(std::string_view selector) const override;
  std::string className() const override { return "SimDeviceSet"; }
  std::string description() const override { return "<SimDeviceSet: " + path_ + ">"; }

  const std::string& path() const { return path_; }
  const std::shared_ptr<const Catalog>& catalog() const { return catalog_; }
  // The devices on disk now (re-read from the directory), one object per UDID for the life of
  // the set.
  std::map<vnp::fnd::UUID, std::shared_ptr<Device>> scan() const;
  // Posts a state change of one of the set's devices to the device's and the set's handlers.
  void postStateChange(const std::shared_ptr<Device>& device, std::uint64_t newState) const;
  // Counts registrations on the set's and its devices' notification managers; the watcher runs
  // while there are any.
  void registrationsChanged(int delta);

 private:
  std::shared_ptr<Device> deviceFor(const vnp::fnd::UUID& udid) const;
  void reclaimLeftovers(const std::vector<std::string>& leftovers) const;
  // Removes a folder on its way out of the set, also one its owner closed to itself.
  static void removeLeftover(const std::string& path);
  // A device folder being deleted is renamed to this prefix and its UDID first.
  static constexpr const char* kDeletingPrefix = ".deleting-";
  // Makes a device folder with a fresh UDID and fills it; removes it again when filling fails.
  std::shared_ptr<Device> addDevice(const std::string& name, const std::string& deviceType, const std::string& runtime,
                                    const std::string* copyDataFrom, vnp::fnd::ErrorRef* error);

  const std::string path_;
  const std::shared_ptr<const Catalog> catalog_;
  // Blocking file work of create, clone, delete and erase, one at a time.
  const vnp::dispatch::DedicatedQueue work_;
  mutable std::shared_ptr<Notifier> notifier_;
  mutable std::once_flag notifierOnce_;

  mutable vnbase::Mutex devicesMutex_;
  mutable std::map<vnp::fnd::UUID, std::shared_ptr<Device>> devices_ VN_GUARDED_BY(devicesMutex_);

  vnbase::Mutex watcherMutex_;
  int registrations_ VN_GUARDED_BY(watcherMutex_) = 0;
  std::unique_ptr<SetWatcher> watcher_ VN_GUARDED_BY(watcherMutex_);

  friend class Device;
};

}  // namespace vnsim::coresimulator
