// The services a booted device vends by name, with the endpoint address each listens at: what
// the control service's lookup answers from. Services enter themselves as they start.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

class ServiceDirectory {
 public:
  void add(const std::string& name, const std::string& address) {
    vnbase::MutexLock guard(mutex_);
    addresses_[name] = address;
  }
  void remove(const std::string& name) {
    vnbase::MutexLock guard(mutex_);
    addresses_.erase(name);
  }
  std::optional<std::string> addressOf(const std::string& name) const {
    vnbase::MutexLock guard(mutex_);
    auto it = addresses_.find(name);
    if (it == addresses_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable vnbase::Mutex mutex_;
  std::map<std::string, std::string> addresses_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnsim::runtime
