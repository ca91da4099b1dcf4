/*
 * Paces accepting and reading by booking load twice, in the object itself and in a ServiceLoad
 * that others can share. Costs enter through queued or handedOn and leave through unqueued or
 * handled, so both calls of a pair need the same cost. A pause sets a flag, and the matching
 * resume reports true once after the load has dropped.
 */
#include "platform/linux/xpc/ListenerThrottle.h"

namespace vnp::xpc {

const std::shared_ptr<ServiceLoad>& ServiceLoad::ofProcess() {
  // The pointer is never deleted, so the load outlives other statics at exit.
  static const auto* load = new std::shared_ptr<ServiceLoad>(std::make_shared<ServiceLoad>());
  return *load;
}

void AcceptPacing::accepted(Clock::time_point now) {
  ++unread_;
  own_.took(now);
  service_->accepts_.took(now);
}

void AcceptPacing::asked() {
  own_.gaveBack();
  service_->accepts_.gaveBack();
}

std::optional<AcceptPacing::Clock::time_point> AcceptPacing::waitsUntil(Clock::time_point now) const {
  // The later limit wins: with own_ at 5 and the service at 8, a call at 6 waits until 8.
  const auto next = std::max(own_.nextAt(), service_->accepts_.nextAt());
  if (next <= now) return std::nullopt;
  return next;
}

bool AcceptPacing::pausesAccepting() {
  if (unread_ < kUnreadLimit) return false;
  acceptPaused_ = true;
  return true;
}

bool AcceptPacing::resumesAccepting() {
  if (!acceptPaused_ || unread_ >= kUnreadLimit) return false;
  acceptPaused_ = false;
  return true;
}

void ListenerThrottle::queued(std::size_t cost, Clock::time_point now) {
  queuedCost_ += cost;
  service_->queuedCost_ += cost;
  noteHeld(now);
}

void ListenerThrottle::unqueued(std::size_t cost) {
  queuedCost_ -= cost;
  service_->queuedCost_ -= cost;
  if (!heldByAnswers()) heldSince_.reset();
}

void ListenerThrottle::handedOn(std::size_t cost) {
  ++inFlight_;
  inFlightCost_ += cost;
  service_->handedOnCost_ += cost;
}

void ListenerThrottle::handled(std::size_t cost) {
  --inFlight_;
  inFlightCost_ -= cost;
  service_->handedOnCost_ -= cost;
}

bool ListenerThrottle::closed() {
  // Only this peer's queued share is taken back; handed-on costs stay booked until handled() runs.
  service_->queuedCost_ -= queuedCost_;
  queuedCost_ = 0;
  heldSince_.reset();
  return everHeld_;
}

void ListenerThrottle::noteHeld(Clock::time_point now) {
  // An earlier start time is kept, so queuing more doesn't push the deadline back.
  if (!heldByAnswers() || heldSince_) return;
  heldSince_ = now;
  everHeld_ = true;
}

bool ListenerThrottle::pausesReading(Clock::time_point now) {
  if (!held()) return false;
  // The service may have filled with others' answers since this peer queued its own.
  noteHeld(now);
  readPaused_ = true;
  return true;
}

bool ListenerThrottle::resumesReading() {
  if (!readPaused_ || held()) return false;
  readPaused_ = false;
  return true;
}

std::optional<ListenerThrottle::Clock::time_point> ListenerThrottle::deadline() const {
  if (!heldSince_) return std::nullopt;
  return *heldSince_ + kStuckLimit;
}

bool ListenerThrottle::dropsAt(Clock::time_point now) {
  // Checked afresh because another peer's unqueued() lowers the shared total without clearing this
  // heldSince_.
  if (!heldByAnswers()) {
    heldSince_.reset();
    return false;
  }
  return heldSince_ && now >= *heldSince_ + kStuckLimit;
}

}  // namespace vnp::xpc
