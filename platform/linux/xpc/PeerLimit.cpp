#include "platform/linux/xpc/PeerLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace vnp::xpc {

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
  if (std::exchange(limit_, nullptr)) entry_->in->erase(entry_);
}

void PeerLimit::Member::asked() {
  if (!limit_ || entry_->in == &limit_->leaving_) return;
  limit_->asked_.splice(limit_->asked_.end(), *entry_->in, entry_);
  entry_->in = &limit_->asked_;
}

PeerLimit& PeerLimit::ofProcess() {
  static auto* limit = [] {
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    return new PeerLimit(forDescriptorLimit(descriptors.rlim_cur));
  }();
  return *limit;
}

std::size_t PeerLimit::forDescriptorLimit(std::size_t descriptors) {
  return std::max<std::size_t>(1, std::min(kPeerLimit, descriptors / 2));
}

PeerLimit::Member PeerLimit::admit(std::function<void()> drop) {
  silent_.push_back({std::move(drop), &silent_});
  Member member(this, std::prev(silent_.end()));
  if (count() <= limit_) return member;
  // The newcomer is the last of the silent ones.
  std::list<Entry>& from = silent_.size() > 1 ? silent_ : asked_;
  if (from.empty()) return member;
  const auto victim = from.begin();
  leaving_.splice(leaving_.end(), from, victim);
  victim->in = &leaving_;
  if (auto told = std::exchange(victim->drop, nullptr)) told();
  return member;
}

}  // namespace vnp::xpc
