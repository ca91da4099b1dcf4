// Loads an ordered list of private frameworks once: the first run that succeeds loads them, later
// runs return at once, and a failed run leaves the loader to start over from the first framework.
#pragma once

#include <string>
#include <vector>

#include "VnControlCore/Xcode/FrameworkLoading.h"
#include "VnControlCore/Xcode/WeakFramework.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class FrameworkLoader final : public FrameworkLoading {
 public:
  FrameworkLoader(std::string name, std::vector<WeakFramework> frameworks);

  // Holds the loader's lock for the whole run, so concurrent callers wait for the first.
  void loadPrivateFrameworks(const Logger& logger) override;
  bool hasLoadedFrameworks() const;

  const std::string& frameworkName() const { return frameworkName_; }
  const std::vector<WeakFramework>& frameworks() const { return frameworks_; }

 private:
  const std::string frameworkName_;
  const std::vector<WeakFramework> frameworks_;
  mutable vnbase::Mutex lock_;
  bool loaded_ VN_GUARDED_BY(lock_) = false;
};

}  // namespace vn
