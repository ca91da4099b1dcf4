// The services a booted device vends by name, with the endpoint address each listens at: what
// the control service's lookup answers from. Services enter themselves as they start.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vnsim::runtime {

class ServiceDirectory {
 public:
  void add(const std::string& name, const std::string& address) {
    std::lock_guard guard(mutex_);
    addresses_[name] = address;
  }
  void remove(const std::string& name) {
    std::lock_guard guard(mutex_);
    addresses_.erase(name);
  }
  std::optional<std::string> addressOf(const std::string& name) const {
    std::lock_guard guard(mutex_);
    auto it = addresses_.find(name);
    if (it == addresses_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> addresses_;
};

}  // namespace vnsim::runtime
