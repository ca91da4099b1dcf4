#include "standin/runtime/KeptPropertyLists.h"

#include <fcntl.h>

#include "vnp/fnd/PropertyList.h"

namespace vnsim::runtime {

std::optional<vnp::cf::Dict> KeptPropertyLists::members(const std::string& path,
                                                        std::initializer_list<std::string_view> keys) {
  // A list kept is found again by what the path names now; a new one is read, and kept under the
  // stamp of the very file its bytes came from.
  if (const auto* members = keptFor(vnp::posix::fileStamp(path), keys)) return *members;
  return read(vnp::posix::openRegularFile(path, O_RDONLY), keys);
}

std::optional<vnp::cf::Dict> KeptPropertyLists::members(const vnp::fnd::Bundle::File& file,
                                                        std::initializer_list<std::string_view> keys) {
  if (!file.found()) return std::nullopt;
  if (const auto* members = keptFor(vnp::posix::fileStamp(file.file), keys)) return *members;
  return read(file.openForReading(), keys);
}

void KeptPropertyLists::adopt(const KeptPropertyLists& other) {
  for (const auto& [identity, kept] : other.kept_)
    kept_.insert_or_assign(identity, Kept{kept.stamp, kept.members, round_});
}

std::string KeptPropertyLists::keysOf(std::initializer_list<std::string_view> keys) {
  // No key holds a NUL, so the joined keys tell one set from another.
  std::string joined;
  for (const std::string_view key : keys) joined.append(key).push_back('\0');
  return joined;
}

const std::optional<vnp::cf::Dict>* KeptPropertyLists::keptFor(const std::optional<vnp::posix::FileStamp>& now,
                                                               std::initializer_list<std::string_view> keys) {
  if (!now) return nullptr;
  const auto found = kept_.find({now->device, now->inode, keysOf(keys)});
  if (found == kept_.end() || found->second.stamp != *now) return nullptr;
  found->second.askedIn = round_;
  return &found->second.members;
}

std::optional<vnp::cf::Dict> KeptPropertyLists::read(const vnp::posix::Descriptor& file,
                                                     std::initializer_list<std::string_view> keys) {
  const auto stamp = file ? vnp::posix::fileStamp(file) : std::nullopt;
  if (!stamp) return std::nullopt;
  Identity identity{stamp->device, stamp->inode, keysOf(keys)};
  std::optional<vnp::cf::Dict> members;
  const auto contents = vnp::posix::readRegularFile(file, vnp::fnd::kLargestPropertyListFile);
  auto value = contents ? vnp::fnd::PropertyListSerialization::propertyListWithData(*contents) : std::nullopt;
  if (auto* dictionary = value ? value->get<vnp::cf::Dict>() : nullptr) {
    members.emplace();
    for (const std::string_view key : keys) {
      if (auto member = dictionary->find(std::string(key)); member != dictionary->end()) {
        members->emplace(member->first, std::move(member->second));
      }
    }
  }
  if (kept_.size() >= forgetAt_) forgetUnasked();
  kept_.insert_or_assign(std::move(identity), Kept{*stamp, members, round_});
  return members;
}

void KeptPropertyLists::forgetUnasked() {
  std::erase_if(kept_, [&](const auto& entry) { return entry.second.askedIn != round_; });
  ++round_;
  forgetAt_ = 2 * kept_.size() + 64;
}

}  // namespace vnsim::runtime
