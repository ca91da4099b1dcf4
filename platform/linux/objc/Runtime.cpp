/*
 * Keeps one table of classes for the process, found by name or listed in order of registration.
 * ImageLoading sets a thread-local path for its lifetime, and registerClass copies it into the
 * class. The mutex guards both containers; the path is per thread and needs no lock.
 */
#include "vnp/objc/Runtime.h"

#include <map>
#include <string>
#include <utility>

#include "ImageLoading.h"
#include "vnbase/threading/Mutex.h"

namespace vnp::objc {

namespace {

thread_local std::string threadLoadingImage;

struct Registry {
  vnbase::Mutex mutex;
  std::map<std::string, std::shared_ptr<Class>, std::less<>> byName VN_GUARDED_BY(mutex);
  std::vector<std::shared_ptr<Class>> inOrder VN_GUARDED_BY(mutex);
};

// Never destroyed: frameworks register from static initialisers and may be looked up from
// static destructors of others.
Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

bool registerClass(std::shared_ptr<Class> cls) {
  if (!cls) return false;
  auto& table = registry();
  vnbase::MutexLock lock(table.mutex);
  // The first class of a name stays: a second gets false and its image path is left alone.
  if (table.byName.contains(cls->name())) return false;
  cls->imagePath_ = threadLoadingImage;
  table.byName.emplace(cls->name(), cls);
  table.inOrder.push_back(std::move(cls));
  return true;
}

std::shared_ptr<Class> lookUpClass(std::string_view name) {
  auto& table = registry();
  vnbase::MutexLock lock(table.mutex);
  if (auto it = table.byName.find(name); it != table.byName.end()) return it->second;
  return nullptr;
}

std::vector<std::shared_ptr<Class>> registeredClasses() {
  auto& table = registry();
  vnbase::MutexLock lock(table.mutex);
  return table.inOrder;
}

ImageLoading::ImageLoading(std::string path) : previous_(std::exchange(threadLoadingImage, std::move(path))) {}

// Puts the outer load's path back, so nested loads must end in reverse order, on the thread that
// began them.
ImageLoading::~ImageLoading() { threadLoadingImage = std::move(previous_); }

ClassRegistration::ClassRegistration(std::shared_ptr<Class> cls) { registerClass(std::move(cls)); }

}  // namespace vnp::objc
