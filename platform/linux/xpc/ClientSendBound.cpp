/*
 * Keeps the times behind both waits but neither sends nor sets a timer: Connection::State reports
 * events, wakes at deadline() and carries out what frontOverdue() and takeUnanswered() tell it.
 * awaited_ and awaitedSince_ must change together.
 */
#include "platform/linux/xpc/ClientSendBound.h"

#include <algorithm>

namespace vnp::xpc {

void ClientSendBound::socketFull(Clock::time_point queuedAt) {
  if (!stalled_) frontDue_ = dueFrom(queuedAt);
}

void ClientSendBound::took() {
  // silent_ stays set: taking a message is not an answer, and only heard() ends the silence.
  stalled_ = false;
  frontDue_.reset();
}

void ClientSendBound::withdrew() {
  stalled_ = true;
  silent_ = true;
  frontDue_.reset();
}

void ClientSendBound::awaiting(std::uint64_t request, Clock::time_point queuedAt) {
  if (awaited_.emplace(request, queuedAt).second) awaitedSince_.insert(queuedAt);
}

void ClientSendBound::answered(std::uint64_t request) {
  auto it = awaited_.find(request);
  if (it == awaited_.end()) return;
  // Erasing by iterator removes one entry; erasing by value would also drop other requests queued
  // at the same time.
  awaitedSince_.erase(awaitedSince_.find(it->second));
  awaited_.erase(it);
}

std::optional<ClientSendBound::Clock::time_point> ClientSendBound::deadline() const {
  std::optional<Clock::time_point> next = frontDue_;
  if (silent_ && !awaitedSince_.empty()) {
    const auto due = dueFrom(*awaitedSince_.begin());
    next = next ? std::min(*next, due) : due;
  }
  return next;
}

bool ClientSendBound::frontOverdue(Clock::time_point now) const { return frontDue_ && *frontDue_ <= now; }

std::vector<std::uint64_t> ClientSendBound::takeUnanswered(Clock::time_point now) {
  std::vector<std::uint64_t> unanswered;
  if (!silent_) return unanswered;
  for (auto it = awaited_.begin(); it != awaited_.end();) {
    // A request due exactly now fails, as in frontOverdue(), so a timer firing on its deadline
    // finds it.
    if (dueFrom(it->second) > now) {
      ++it;
      continue;
    }
    unanswered.push_back(it->first);
    awaitedSince_.erase(awaitedSince_.find(it->second));
    it = awaited_.erase(it);
  }
  return unanswered;
}

}  // namespace vnp::xpc
