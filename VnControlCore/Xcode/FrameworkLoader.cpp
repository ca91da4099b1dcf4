/*
 * Runs the frameworks' loads in list order under one lock and records success in a flag that later
 * calls test.
 */
#include "VnControlCore/Xcode/FrameworkLoader.h"

#include "VnControlCore/Text/CollectionInformation.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

FrameworkLoading::~FrameworkLoading() = default;

FrameworkLoader::FrameworkLoader(std::string name, std::vector<WeakFramework> frameworks)
    : frameworkName_(std::move(name)), frameworks_(std::move(frameworks)) {}

void FrameworkLoader::loadPrivateFrameworks(const Logger& logger) {
  vnbase::MutexLock guard(lock_);
  if (loaded_) return;
  std::vector<std::string> names;
  for (const auto& framework : frameworks_) {
    framework.load(logger);
    names.push_back(framework.name());
  }
  if (logger) logger->debug()->log("Loaded All Private Frameworks " + CollectionInformation::oneLineDescription(names));
  // Reached only when no load threw. After a failure the flag stays false, and frameworks that did
  // load go through load again.
  loaded_ = true;
}

bool FrameworkLoader::hasLoadedFrameworks() const {
  vnbase::MutexLock guard(lock_);
  return loaded_;
}

}  // namespace vn
