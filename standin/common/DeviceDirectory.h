// A device on disk: <set>/<UDID>/ with device.plist, its locks and the data directory.
//
//   device.plist     the DeviceRecord, replaced whole (written beside it, then renamed)
//   device.lock      held while device.plist is read for a change and rewritten
//   runtime.lock     held by the device's runtime process for as long as it lives
//   runtime.pid      the runtime's process id, written by whoever started it
//   boot.plist       the boot options the runtime was started with
//   boot_status.plist the runtime's progress through its boot sequence
//   runtime.namespace the folder of this boot's service sockets, readable by the owner only
//   data/            the device's file system
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "standin/common/DeviceRecord.h"
#include "standin/common/FileLock.h"
#include "vnp/fnd/Error.h"

namespace vnsim {

class DeviceDirectory {
 public:
  explicit DeviceDirectory(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  std::string plistPath() const { return path_ + "/device.plist"; }
  std::string deviceLockPath() const { return path_ + "/device.lock"; }
  std::string runtimeLockPath() const { return path_ + "/runtime.lock"; }
  std::string runtimePidPath() const { return path_ + "/runtime.pid"; }
  std::string bootOptionsPath() const { return path_ + "/boot.plist"; }
  std::string bootStatusPath() const { return path_ + "/boot_status.plist"; }
  std::string dataPath() const { return path_ + "/data"; }

  bool exists() const;

  // The device whose data/ folder is the working directory: how in-simulator programs find
  // theirs. "" outside a device.
  static std::string ofWorkingDirectory();

  std::optional<DeviceRecord> read(vnp::fnd::ErrorRef* error = nullptr) const;
  // Replaces device.plist; the caller holds the device lock.
  bool write(const DeviceRecord& record, vnp::fnd::ErrorRef* error = nullptr) const;
  // Takes the device lock, waiting for it.
  std::optional<FileLock> lock(vnp::fnd::ErrorRef* error = nullptr) const;
  // Under the device lock: reads the record, lets `change` edit it and writes it back when
  // `change` returns true. Gives the record as it stands afterwards.
  std::optional<DeviceRecord> update(const std::function<bool(DeviceRecord&)>& change,
                                     vnp::fnd::ErrorRef* error = nullptr) const;

  // Whether a runtime process holds the runtime lock.
  bool isRuntimeAlive() const { return isLockHeld(runtimeLockPath()); }
  // The pid in runtime.pid, if any.
  std::optional<int> runtimePid() const;
  bool writeRuntimePid(int pid, vnp::fnd::ErrorRef* error = nullptr) const;

  // Makes the folders every fresh device has below data/.
  bool makeDataSkeleton(vnp::fnd::ErrorRef* error = nullptr) const;
  // Replaces data/ by a fresh skeleton.
  bool eraseData(vnp::fnd::ErrorRef* error = nullptr) const;

 private:
  std::string path_;
};

}  // namespace vnsim
