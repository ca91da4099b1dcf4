#include "standin/runtime/KeptPropertyLists.h"

#include <sys/stat.h>

#include "vnp/fnd/PropertyList.h"

namespace vnsim::runtime {

namespace {

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

std::optional<KeptPropertyLists::Stamp> KeptPropertyLists::stampOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return Stamp{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<vnp::cf::Dict> KeptPropertyLists::members(const std::string& path,
                                                        std::initializer_list<std::string_view> keys) {
  // Stamped before the read: a file changed while it is read is read again next time.
  const auto stamp = stampOf(path);
  if (!stamp) {
    kept_.erase(path);
    return std::nullopt;
  }
  if (const auto found = kept_.find(path); found != kept_.end() && found->second.stamp == *stamp) {
    return found->second.members;
  }
  std::optional<vnp::cf::Dict> members;
  if (auto dictionary = vnp::fnd::dictionaryWithContentsOfFile(path)) {
    members.emplace();
    for (const std::string_view key : keys) {
      if (auto member = dictionary->find(std::string(key)); member != dictionary->end()) {
        members->emplace(member->first, std::move(member->second));
      }
    }
  }
  if (kept_.size() >= forgetAt_) forgetGoneFiles();
  kept_.insert_or_assign(path, Kept{*stamp, members});
  return members;
}

void KeptPropertyLists::forgetGoneFiles() {
  std::erase_if(kept_, [](const auto& entry) { return !stampOf(entry.first); });
  forgetAt_ = 2 * kept_.size() + 64;
}

}  // namespace vnsim::runtime
