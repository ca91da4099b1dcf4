// A device of a set: a thin proxy of its folder. Identity and state come from device.plist;
// "running" means a runtime process holds the device's runtime lock.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "standin/common/DeviceDirectory.h"
#include "standin/frameworks/CoreSimulator/Profiles.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/xpc/Object.h"

namespace vnsim::coresimulator {

class ControlChannel;
class DeviceSet;
class Notifier;

class Device final : public vnp::cs::SimDevice {
 public:
  Device(DeviceRecord record, std::string path, std::weak_ptr<DeviceSet> set, std::shared_ptr<const Catalog> catalog);
  // A device whose record cannot be read: listed as unusable with the reason, which every
  // operation on it fails with until the record reads again; it can still be deleted.
  static std::shared_ptr<Device> unusable(const vnp::fnd::UUID& udid, std::string path, std::weak_ptr<DeviceSet> set,
                                          std::shared_ptr<const Catalog> catalog, std::string reason);
  ~Device() override;

  vnp::fnd::UUID UDID() const override { return udid_; }
  std::string name() const override;
  std::uint64_t state() const override;
  bool available() const override;
  std::optional<std::string> availabilityError() const override;
  std::shared_ptr<vnp::cs::SimDeviceType> deviceType() const override;
  std::shared_ptr<vnp::cs::SimRuntime> runtime() const override;
  std::optional<std::string> dataPath() const override { return directory_.dataPath(); }
  std::shared_ptr<vnp::cs::SimDeviceSet> deviceSet() const override;
  std::shared_ptr<vnp::objc::Object> notificationManager() const override;
  bool isEqual(const std::shared_ptr<vnp::objc::Object>& other) const override;
  std::size_t hash() const override;

  void bootAsyncWithOptions(const vnp::cf::Dict& options, vnp::dispatch::Queue completionQueue,
                            vnp::cs::Completion completion) override;
  std::shared_ptr<vnp::cs::SimDeviceBootInfo> bootStatus() const override;
  void shutdownAsyncWithCompletionQueue(vnp::dispatch::Queue completionQueue, vnp::cs::Completion completion) override;
  void eraseContentsAndSettingsAsyncWithCompletionQueue(vnp::dispatch::Queue completionQueue,
                                                        vnp::cs::Completion completion) override;
  bool openURL(const std::string& url, vnp::fnd::ErrorRef* error) override;
  vnp::mach::port_t lookup(const std::string& service, vnp::fnd::ErrorRef* error) override;
  void spawnAsyncWithPath(const std::string& path, const vnp::cf::Dict& options, vnp::dispatch::Queue terminationQueue,
                          vnp::cs::SpawnTerminationHandler terminationHandler, vnp::dispatch::Queue completionQueue,
                          vnp::cs::SpawnCompletion completion) override;
  void observeDarwinNotification(const std::string& name, vnp::dispatch::Queue queue,
                                 vnp::cs::DarwinNotificationHandler handler,
                                 vnp::cs::DarwinObservationCompletion completion) override;
  bool postDarwinNotification(const std::string& name, vnp::fnd::ErrorRef* error) override;
  bool darwinNotificationSetState(std::uint64_t state, const std::string& name, vnp::fnd::ErrorRef* error) override;
  bool setHardwareKeyboardEnabled(bool enabled, std::uint64_t keyboardType, vnp::fnd::ErrorRef* error) override;
  bool setUIInterfaceStyle(std::int64_t style, vnp::fnd::ErrorRef* error) override;
  std::int64_t currentUIInterfaceStyle() override;
  bool setContentSizeCategory(std::int64_t category, vnp::fnd::ErrorRef* error) override;
  std::int64_t currentContentSizeCategory() override;
  bool setIncreaseContrastEnabled(bool enabled, vnp::fnd::ErrorRef* error) override;
  std::int64_t currentIncreaseContrastMode() override;
  bool setLocationWithLatitude(double latitude, double longitude, vnp::fnd::ErrorRef* error) override;
  bool addMedia(const std::vector<std::string>& urls, vnp::fnd::ErrorRef* error) override;
  bool isAvailableWithError(vnp::fnd::ErrorRef* error) override;
  std::string stateString() override;
  bool installApplication(const std::string& bundlePath, const vnp::cf::Dict& options,
                          vnp::fnd::ErrorRef* error) override;
  bool uninstallApplication(const std::string& bundleID, const vnp::cf::Dict& options,
                            vnp::fnd::ErrorRef* error) override;
  std::optional<vnp::cf::Dict> installedAppsWithError(vnp::fnd::ErrorRef* error) override;
  std::optional<vnp::cf::Dict> propertiesOfApplication(const std::string& bundleID, vnp::fnd::ErrorRef* error) override;
  bool applicationIsInstalled(const std::string& bundleID, vnp::fnd::ErrorRef* error) override;
  bool terminateApplicationWithID(const std::string& bundleID, vnp::fnd::ErrorRef* error) override;
  void launchApplicationAsyncWithID(const std::string& bundleID, const vnp::cf::Dict& options,
                                    vnp::dispatch::Queue completionQueue,
                                    vnp::cs::LaunchCompletion completion) override;
  bool sendPushNotificationForBundleID(const std::string& bundleID, const vnp::cf::Dict& jsonPayload,
                                       vnp::fnd::ErrorRef* error) override;
  bool setPrivacyAccessForService(const std::string& service, const std::string& bundleID, bool granted,
                                  vnp::fnd::ErrorRef* error) override;
  bool resetPrivacyAccessForService(const std::string& service, const std::string& bundleID,
                                    vnp::fnd::ErrorRef* error) override;
  // The reply to a settings request, or null with the error filled (also when the runtime refused).
  std::shared_ptr<vnp::xpc::Dictionary> settingsCall(const std::string& action,
                                                     const std::shared_ptr<vnp::xpc::Dictionary>& request,
                                                     vnp::fnd::ErrorRef* error);
  // The IO client of a booted device; null otherwise.
  std::shared_ptr<vnp::objc::Object> io() override;

  bool respondsToSelector(std::string_view selector) const override;
  std::string className() const override { return "SimDevice"; }
  std::string description() const override;

  const DeviceDirectory& directory() const { return directory_; }
  // The record as last read, re-read first when device.plist changed on disk.
  DeviceRecord record() const;

 private:
  // The error of an operation on a device whose record cannot be read, else null.
  vnp::fnd::ErrorRef unusableError() const;
  // Re-reads device.plist when it changed.
  void refreshLocked() const VN_REQUIRES(mutex_);
  // A running state whose runtime is gone is written back as Shutdown (under the device lock,
  // after looking again). Gives the state as it stands then.
  std::uint64_t settleDeadRuntime() const;
  void boot(const vnp::cf::Dict& options, vnp::fnd::ErrorRef* error);
  void shutdown(vnp::fnd::ErrorRef* error);
  // The control connection to the runtime of the current boot; null and an error when the device
  // is not booted.
  std::shared_ptr<ControlChannel> controlChannel(const std::string& action, vnp::fnd::ErrorRef* error) const;

  const vnp::fnd::UUID udid_;
  const DeviceDirectory directory_;
  const std::weak_ptr<DeviceSet> set_;
  const std::shared_ptr<const Catalog> catalog_;
  mutable std::shared_ptr<Notifier> notifier_;
  mutable std::once_flag notifierOnce_;

  mutable vnbase::Mutex controlMutex_;
  mutable std::shared_ptr<ControlChannel> control_ VN_GUARDED_BY(controlMutex_);
  // The boot the control connection belongs to.
  mutable std::uint64_t controlBoot_ VN_GUARDED_BY(controlMutex_) = 0;

  mutable vnbase::Mutex mutex_;
  mutable DeviceRecord record_ VN_GUARDED_BY(mutex_);
  // What device.plist looked like when record_ was read.
  mutable struct timespec modified_ VN_GUARDED_BY(mutex_) {};
  mutable ino_t inode_ VN_GUARDED_BY(mutex_) = 0;
  // Why device.plist could not be read when last looked at.
  mutable std::optional<std::string> unusable_ VN_GUARDED_BY(mutex_);
};

// Why a device's record cannot be used, from the error reading it gave (or a record naming
// another device).
std::string unusableRecordReason(const vnp::fnd::ErrorRef& error);

std::string stateName(std::uint64_t state);

}  // namespace vnsim::coresimulator
