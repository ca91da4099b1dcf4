#include "platform/linux/xpc/ListenerThrottle.h"

namespace vnp::xpc {

void ListenerThrottle::queued(std::size_t bytes, Clock::time_point now) {
  queuedBytes_ += bytes;
  if (queuedBytes_ >= kQueuedLimit && !fullSince_) fullSince_ = now;
}

void ListenerThrottle::unqueued(std::size_t bytes) {
  queuedBytes_ -= bytes;
  // Any progress below the limit starts the count afresh.
  if (queuedBytes_ < kQueuedLimit) fullSince_.reset();
}

bool ListenerThrottle::mayRead() {
  if (!congested()) return true;
  readPaused_ = true;
  return false;
}

bool ListenerThrottle::resumesReading() {
  if (!readPaused_ || congested()) return false;
  readPaused_ = false;
  return true;
}

std::optional<ListenerThrottle::Clock::time_point> ListenerThrottle::deadline() const {
  if (!fullSince_) return std::nullopt;
  return *fullSince_ + kStuckLimit;
}

bool ListenerThrottle::isStuck(Clock::time_point now) const { return fullSince_ && now >= *fullSince_ + kStuckLimit; }

}  // namespace vnp::xpc
