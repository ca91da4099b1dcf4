#include "standin/runtime/KeptPropertyLists.h"

#include "vnp/fnd/PropertyList.h"

namespace vnsim::runtime {

std::optional<vnp::cf::Dict> KeptPropertyLists::members(const std::string& path,
                                                        std::initializer_list<std::string_view> keys) {
  // Stamped before the read: a file changed while it is read is read again next time.
  const auto stamp = vnp::posix::fileStamp(path);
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
  std::erase_if(kept_, [](const auto& entry) { return !vnp::posix::fileStamp(entry.first); });
  forgetAt_ = 2 * kept_.size() + 64;
}

}  // namespace vnsim::runtime
