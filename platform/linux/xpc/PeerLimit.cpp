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
  if (PeerLimit* limit = std::exchange(limit_, nullptr)) limit->leave(entry_);
}

void PeerLimit::Member::asked() {
  if (limit_) limit_->asked(entry_);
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

bool PeerLimit::Rank::operator<(const Rank& other) const {
  if (peers != other.peers) return peers > other.peers;
  if (asked != other.asked) return !asked;
  return since < other.since;  // no two peers share a tick
}

void PeerLimit::unrank(Client& client) {
  if (client.rank) order_.erase(*std::exchange(client.rank, std::nullopt));
}

void PeerLimit::rank(Client& client, const Entry* arriving) {
  const bool silentFirst = !client.silent.empty() && &client.silent.front() != arriving;
  if (!silentFirst && client.asked.empty()) return;
  const Entry& next = silentFirst ? client.silent.front() : client.asked.front();
  client.rank = order_.insert({client.peers(), !silentFirst, next.since, &client}).first;
}

void PeerLimit::rankOrForget(Client& client) {
  if (client.peers() == 0) {
    clients_.erase(client.pid);
  } else {
    rank(client);
  }
}

PeerLimit::Member PeerLimit::admit(pid_t client, std::function<void()> drop) {
  Client& from = clients_.try_emplace(client, client).first->second;
  unrank(from);
  from.silent.push_back({std::move(drop), &from, &from.silent, ++clock_});
  const auto newcomer = std::prev(from.silent.end());
  ++count_;
  std::function<void()> told;
  if (count_ > limit_) {
    rank(from, &*newcomer);
    if (!order_.empty()) told = takeOut(*order_.begin());
    unrank(from);
  }
  rank(from);
  Member member(this, newcomer);
  if (told) told();  // once the count is whole again, whatever the drop does
  return member;
}

std::function<void()> PeerLimit::takeOut(Rank chosen) {
  Client& holder = *chosen.client;
  std::list<Entry>& from = chosen.asked ? holder.asked : holder.silent;
  const auto victim = from.begin();
  unrank(holder);
  leaving_.splice(leaving_.end(), from, victim);
  victim->in = &leaving_;
  victim->client = nullptr;
  --count_;
  rankOrForget(holder);
  return std::exchange(victim->drop, nullptr);
}

void PeerLimit::asked(std::list<Entry>::iterator entry) {
  Client* client = entry->client;
  if (!client) return;  // a late message of a peer told to go changes nothing
  unrank(*client);
  client->asked.splice(client->asked.end(), *entry->in, entry);
  entry->in = &client->asked;
  entry->since = ++clock_;
  rank(*client);
}

void PeerLimit::leave(std::list<Entry>::iterator entry) {
  Client* client = entry->client;
  if (!client) {
    leaving_.erase(entry);
    return;
  }
  unrank(*client);
  entry->in->erase(entry);
  --count_;
  rankOrForget(*client);
}

}  // namespace vnp::xpc
