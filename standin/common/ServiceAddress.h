// Where a device's services listen: the stand-in device folder's convention for naming them, which
// the runtime binds and every client (the simulator framework, the tools, the guest) looks up.
#pragma once

#include <string>

namespace vnsim {

// The abstract socket name of a device's service: "vnsim/<namespace>/<UDID>/<service>". The
// namespace is the one the device's runtime published for its current boot; without one (a device
// never booted), the first 8 hex digits of the FNV-1a hash of the device directory's real path.
std::string serviceAddress(const std::string& deviceDirectory, const std::string& udid, const std::string& service);

// Publishes a fresh random namespace for the device's service names in
// "<device directory>/runtime.namespace", readable by its owner only: abstract names are open to
// every user, so names nobody else can know beforehand are names nobody else can take first.
// False with errno set when the file cannot be written.
bool publishServiceNamespace(const std::string& deviceDirectory);

}  // namespace vnsim
