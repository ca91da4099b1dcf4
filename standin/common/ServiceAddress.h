// Where a device's services listen: the stand-in device folder's convention for naming them, which
// the runtime binds and every client (the simulator framework, the tools, the guest) looks up.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "vnp/posix/Descriptor.h"

namespace vnsim {

// The address of a device's service. While the device runs, a socket file in the folder its
// runtime published for this boot ("coredevice/x" becomes "coredevice.x" there); without one (a
// device never booted), the abstract name "vnsim/<h8>/<UDID>/<service>", h8 the first 8 hex digits
// of the FNV-1a hash of the device directory's real path.
std::string serviceAddress(const std::string& deviceDirectory, const std::string& udid, const std::string& service);

// Why nothing answers at an address whose socket file is missing ("the socket <path> is missing:
// ..."), naming the socket and, when it is the folder that is missing (a process with a /tmp of
// its own sees none), the folder; empty for an abstract name or a socket that is there.
std::string missingServiceSocket(const std::string& address);

// The folder of one boot's service sockets: made afresh, entered by its owner only, so the kernel
// refuses every other user before a service sees them, and short, so a socket's path fits whatever
// the device set's path. Its path is published in "<device directory>/runtime.namespace",
// readable by the owner only. The folder says whose it is: its "owner" file names the device
// directory it was made for (its device and inode numbers, which a copy of the set does not
// share), and this object holds a lock on that file for as long as it lives. A folder is removed
// only when its owner file is this user's, its lock is free (no runtime serves it) and, where a
// device asks, it names that device; only the sockets and the owner file are unlinked in it.
class ServiceFolder {
 public:
  // Nothing, with errno set, when the folder cannot be made or its path not written. Removes first
  // the folders of this user whose runtimes are gone.
  static std::optional<ServiceFolder> publish(const std::string& deviceDirectory);
  // Removes the folder the device's record names, when it was made for this device and no runtime
  // serves it: what a runtime that ended abruptly left behind, for a device that goes without
  // booting again.
  static void removeRecorded(const std::string& deviceDirectory);
  // Removes every folder of this user whose runtime is gone, whichever device it was made for.
  static void removeAbandoned();

  ServiceFolder(ServiceFolder&& other) noexcept
      : deviceDirectory_(std::move(other.deviceDirectory_)),
        path_(std::exchange(other.path_, {})),
        owner_(std::move(other.owner_)) {}
  ServiceFolder& operator=(ServiceFolder&&) = delete;
  ~ServiceFolder();

  const std::string& path() const { return path_; }

 private:
  ServiceFolder(std::string deviceDirectory, std::string path)
      : deviceDirectory_(std::move(deviceDirectory)), path_(std::move(path)) {}
  std::string deviceDirectory_;
  std::string path_;
  vnp::posix::Descriptor owner_;  // locked for this object's life
};

}  // namespace vnsim
