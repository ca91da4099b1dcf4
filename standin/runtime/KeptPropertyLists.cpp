#include "standin/runtime/KeptPropertyLists.h"

#include <fcntl.h>

#include <memory>
#include <thread>
#include <vector>

#include "vnp/fnd/PropertyList.h"

namespace vnsim::runtime {

namespace {

// The members `keys` of the dictionary the open file holds; nothing when it holds none.
template <typename Keys>
std::optional<vnp::cf::Dict> readMembers(const vnp::posix::Descriptor& file, const Keys& keys) {
  const auto contents = vnp::posix::readRegularFile(file, vnp::fnd::kLargestPropertyListFile);
  auto value = contents ? vnp::fnd::PropertyListSerialization::propertyListWithData(*contents) : std::nullopt;
  auto* dictionary = value ? value->get<vnp::cf::Dict>() : nullptr;
  if (!dictionary) return std::nullopt;
  vnp::cf::Dict members;
  for (const std::string_view key : keys) {
    if (auto member = dictionary->find(std::string(key)); member != dictionary->end()) {
      members.emplace(member->first, std::move(member->second));
    }
  }
  return members;
}

}  // namespace

void KeptPropertyLists::readOn(vnp::dispatch::Queue home, vnp::dispatch::Queue reader, std::function<void()> whenRead) {
  reader_ = Reader{std::move(home), std::move(reader), std::move(whenRead)};
}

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

KeptPropertyLists::Soon KeptPropertyLists::membersSoon(const vnp::fnd::Bundle::File& file,
                                                       std::initializer_list<std::string_view> keys) {
  if (!reader_) return {members(file, keys)};
  if (!file.found()) return {};
  if (const auto* members = keptFor(vnp::posix::fileStamp(file.file), keys)) return {*members};
  auto opened = std::make_shared<vnp::posix::Descriptor>(file.openForReading());
  const auto stamp = *opened ? vnp::posix::fileStamp(*opened) : std::nullopt;
  if (!stamp) return {};
  Identity identity{stamp->device, stamp->inode, keysOf(keys)};
  // A file being read is read once: changed meanwhile, it is read again when next asked for.
  if (reading_.contains(identity)) return {std::nullopt, true};
  reading_.insert(identity);
  // The read touches nothing of this object: the service may be ending while it runs.
  reader_->queue.async([this, home = reader_->home, opened, identity, stamp = *stamp, pause = pause_,
                        keys = std::vector<std::string>(keys.begin(), keys.end())] {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    home.async([this, identity, stamp, members = readMembers(*opened, keys)]() mutable {
      reading_.erase(identity);
      keep(identity, stamp, std::move(members));
      reader_->whenRead();
    });
  });
  return {std::nullopt, true};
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
  auto members = readMembers(file, keys);
  keep({stamp->device, stamp->inode, keysOf(keys)}, *stamp, members);
  return members;
}

void KeptPropertyLists::keep(Identity identity, const vnp::posix::FileStamp& stamp,
                             std::optional<vnp::cf::Dict> members) {
  if (kept_.size() >= forgetAt_) forgetUnasked();
  kept_.insert_or_assign(std::move(identity), Kept{stamp, std::move(members), round_});
}

void KeptPropertyLists::forgetUnasked() {
  std::erase_if(kept_, [&](const auto& entry) { return entry.second.askedIn != round_; });
  ++round_;
  forgetAt_ = 2 * kept_.size() + 64;
}

}  // namespace vnsim::runtime
