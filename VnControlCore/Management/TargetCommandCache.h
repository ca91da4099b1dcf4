// A target's command objects, each built once: one slot per type, built under the cache's lock.
#pragma once

#include <any>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "vnbase/threading/Mutex.h"

namespace vn {

class TargetCommandCache {
 public:
  TargetCommandCache() = default;
  TargetCommandCache(const TargetCommandCache&) = delete;
  TargetCommandCache& operator=(const TargetCommandCache&) = delete;

  // The value of type T in the cache, or the one `build` returns, stored for later calls. The
  // builder runs under the lock, so concurrent callers wait for the one build; it must not use
  // this cache. A builder that fails stores nothing, so the next call builds again.
  template <class T, class Build>
  T resolve(Build&& build) {
    vnbase::MutexLock guard(lock_);
    if (auto it = slots_.find(typeid(T)); it != slots_.end()) {
      if (const T* value = std::any_cast<T>(&it->second)) return *value;
    }
    T built = std::forward<Build>(build)();
    slots_.insert_or_assign(std::type_index(typeid(T)), std::any(built));
    return built;
  }

  // Stores the value as T's slot, replacing what was there.
  template <class T>
  void registerAs(T value) {
    vnbase::MutexLock guard(lock_);
    slots_.insert_or_assign(std::type_index(typeid(T)), std::any(std::move(value)));
  }

 private:
  vnbase::Mutex lock_;
  std::unordered_map<std::type_index, std::any> slots_ VN_GUARDED_BY(lock_);
};

}  // namespace vn
