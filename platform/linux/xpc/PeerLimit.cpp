/*
 * Keeps each peer's entry in one of three lists and moves it by splicing, which leaves the
 * iterator its Member holds valid. admit adds to the silent list, asked moves an entry to the
 * asked one, and a peer told to go waits in the third, out of the count, until its Member leaves.
 */
#include "platform/linux/xpc/PeerLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace vnp::xpc {

using seqpacket::ioThread;

PeerLimit::Member::Member(Member&& other) noexcept
    : limit_(std::exchange(other.limit_, nullptr)), entry_(other.entry_) {}

PeerLimit::Member& PeerLimit::Member::operator=(Member&& other) noexcept {
  if (this != &other) {
    leave();
    limit_ = std::exchange(other.limit_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

PeerLimit::Member::~Member() { leave(); }

void PeerLimit::Member::leave() {
  // Cleared first, so that a place is left once, and a Member moved from leaves nothing.
  PeerLimit* limit = std::exchange(limit_, nullptr);
  if (!limit) return;
  ioThread.assertHeld();
  limit->leave(entry_);
}

void PeerLimit::Member::asked() {
  if (!limit_) return;
  ioThread.assertHeld();
  limit_->asked(entry_);
}

PeerLimit& PeerLimit::ofProcess() {
  static auto* limit = [] {
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    return new PeerLimit(forDescriptorLimit(descriptors.rlim_cur));
  }();
  return *limit;
}

// 1,024 descriptors give 512 peers, 4,096 give 1,024; the floor of 1 covers a failed getrlimit,
// which leaves 0.
std::size_t PeerLimit::forDescriptorLimit(std::size_t descriptors) {
  return std::max<std::size_t>(1, std::min(kPeerLimit, descriptors / 2));
}

std::optional<PeerLimit::Member> PeerLimit::admit(std::function<void()> drop) {
  std::function<void()> told;
  if (count() >= limit_) {
    if (silent_.empty()) return std::nullopt;
    const auto first = silent_.begin();
    leaving_.splice(leaving_.end(), silent_, first);
    // leave erases through this pointer, so it must follow the splice.
    first->in = &leaving_;
    told = std::exchange(first->drop, nullptr);
  }
  silent_.push_back({std::move(drop), &silent_});
  Member member(this, std::prev(silent_.end()));
  if (told) told();  // once the count is whole again, whatever the drop does
  return member;
}

void PeerLimit::asked(std::list<Entry>::iterator entry) {
  if (entry->in != &silent_) return;  // asked before, or told to go: nothing changes
  asked_.splice(asked_.end(), silent_, entry);
  entry->in = &asked_;
}

void PeerLimit::leave(std::list<Entry>::iterator entry) { entry->in->erase(entry); }

}  // namespace vnp::xpc
