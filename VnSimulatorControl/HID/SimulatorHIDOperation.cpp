/*
 * Sends runs of HID events to a simulator, with a first-come lease that keeps such runs apart.
 * Each event goes through sendOn, which splits composites, binds a display at the first touch,
 * clamps the points, then logs and delivers. Display changes from the watch task, the pushed
 * tracker or the final re-read meet in one shared observation, which is checked before each
 * delivery and at the end. A run ends through finish, which reports such a change, or through
 * cleanup, which stops the watch, lifts fingers still owed a release and flushes.
 */
#include "VnSimulatorControl/HID/SimulatorHIDOperation.h"

#include <cmath>

#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteraction.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "vnbase/threading/Mutex.h"
#include "vnbase/trace/HopTrace.h"

namespace vn {

namespace {

using Routed = RoutedDisplay<DigitizerRoute>;
constexpr std::chrono::milliseconds kWatchPolling{50};

// Two displays match when their interaction displays agree and, if both were selected, their
// digitizer ids agree too. A selected display never matches one that was not selected, even with
// equal geometry.
bool sameConfiguration(const Routed& a, const Routed& b) {
  if (!a.interactionDisplay().hasSameConfiguration(b.interactionDisplay())) return false;
  const auto* selectedA = std::get_if<Routed::Selected>(&a.value());
  const auto* selectedB = std::get_if<Routed::Selected>(&b.value());
  if (!selectedA || !selectedB) return !selectedA && !selectedB;
  return selectedA->id == selectedB->id;
}

// Rethrowing is how the type inside an exception_ptr can be examined, so the pointer must not be
// null.
bool isTransitioning(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SimulatorDisplayError& error) {
    return std::holds_alternative<SimulatorDisplayError::Transitioning>(error.value());
  } catch (...) {
    return false;
  }
}

std::exception_ptr changed() {
  return std::make_exception_ptr(SimulatorDisplayError(SimulatorDisplayError::Changed{}));
}

}  // namespace

// Lease.

std::shared_ptr<SimulatorHIDOperationLease> SimulatorHIDOperationLease::create() {
  return std::make_shared<SimulatorHIDOperationLease>();
}

bool SimulatorHIDOperationLease::isInUse() const {
  vnbase::MutexLock guard(lock_);
  return inUse_;
}

std::size_t SimulatorHIDOperationLease::waiting() const {
  vnbase::MutexLock guard(lock_);
  return waiters_.size();
}

// An uncontended caller takes the same path as a queued one: its event has already happened when
// it waits. Returning normally means the caller owns the lease and owes one release().
Task<void> SimulatorHIDOperationLease::acquire(std::shared_ptr<SimulatorHIDOperationLease> self) {
  co_await checkCancellation();
  Waiter waiter{vnp::fnd::UUID(), std::make_shared<AsyncEvent<>>()};
  {
    vnbase::MutexLock guard(self->lock_);
    if (!self->inUse_) {
      self->inUse_ = true;
      waiter.handedOver->happen();
    } else {
      self->waiters_.push_back(waiter);
    }
  }
  std::exception_ptr failure;
  try {
    co_await waiter.handedOver->wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Cancellation can race with a hand-over, and the queue, read under the lock, settles which came
  // first. Say A holds the lease while B and C wait. If B is cancelled while still queued, it is
  // only removed. If A released first, B has already left the queue and owns the lease, so B must
  // release it to C or C would wait for ever.
  bool wasQueued = false;
  {
    vnbase::MutexLock guard(self->lock_);
    for (auto it = self->waiters_.begin(); it != self->waiters_.end(); ++it) {
      if (it->id == waiter.id) {
        self->waiters_.erase(it);
        wasQueued = true;
        break;
      }
    }
  }
  // Handed the lease just as the wait was cancelled: pass it on.
  if (!wasQueued) self->release();
  std::rethrow_exception(failure);
}

// With waiters queued, inUse_ stays true across the hand-over, so a caller arriving in between
// joins the back of the queue. It turns false only when nobody waits.
void SimulatorHIDOperationLease::release() {
  std::shared_ptr<AsyncEvent<>> next;
  {
    vnbase::MutexLock guard(lock_);
    if (waiters_.empty()) {
      inUse_ = false;
    } else {
      // The lease passes straight on, so no newcomer can overtake the oldest waiter.
      next = waiters_.front().handedOver;
      waiters_.pop_front();
    }
  }
  // Fired after the lock is dropped, so whatever runs in response does not meet a lock this call
  // still holds.
  if (next) next->happen();
}

// Observation.

void SimulatorHIDDisplayObservation::record(const std::optional<Routed>& routed, const Routed& bound) {
  if (routed && sameConfiguration(*routed, bound)) return;
  record(changed());
}

// The stored failure is never cleared, so once one is recorded every later check of the operation
// throws it again.
void SimulatorHIDDisplayObservation::record(std::exception_ptr failure) {
  if (isTransitioning(failure)) failure = changed();
  vnbase::MutexLock guard(lock_);
  if (!failure_) failure_ = std::move(failure);
}

std::exception_ptr SimulatorHIDDisplayObservation::failure() const {
  vnbase::MutexLock guard(lock_);
  return failure_;
}

// Operation.

struct SimulatorHIDOperation::Token {};

// Public so that make_shared can reach it, yet Token is defined only in this source file, which
// leaves create() as the way in. The shared ownership matters, because send, finish and cleanup
// call shared_from_this().
SimulatorHIDOperation::SimulatorHIDOperation(const Token&, std::shared_ptr<DisplayCommands> displays,
                                             DisplaySelection binding, SimulatorHIDTransport transport, Logger logger,
                                             SimulatorHIDEventLogging logging)
    : displays_(std::move(displays)),
      binding_(std::move(binding)),
      transport_(std::move(transport)),
      logger_(std::move(logger)),
      logging_(logging) {}

std::shared_ptr<SimulatorHIDOperation> SimulatorHIDOperation::create(std::shared_ptr<DisplayCommands> displays,
                                                                     DisplaySelection binding,
                                                                     SimulatorHIDTransport transport, Logger logger,
                                                                     SimulatorHIDEventLogging logging) {
  return std::make_shared<SimulatorHIDOperation>(Token{}, std::move(displays), std::move(binding), std::move(transport),
                                                 std::move(logger), logging);
}

// Not a coroutine: the log line is written during the call, and the returned task is the
// transport's own. It passes whatever display_ holds, which is empty until a touch has bound one.
Task<void> SimulatorHIDOperation::deliver(const SimulatorHIDEvent& event) const {
  if (const auto* delay = event.as<SimulatorHIDEvent::Delay>()) {
    logger_->log("Delay " + doubleDescription(delay->seconds) + "s");
  } else {
    logger_->log("Sending " + event.logDescription(logging_));
  }
  vnbase::trace::traceHop(vnbase::trace::Hop::operationDeliver);
  return transport_.deliver(event, display_);
}

// The work runs in a static coroutine that holds a shared pointer, so the operation outlives its
// caller's reference while the task is suspended.
Task<std::vector<SimulatorHIDDelivery>> SimulatorHIDOperation::send(SimulatorHIDEvent event) {
  return sendOn(shared_from_this(), std::move(event));
}

Task<void> SimulatorHIDOperation::finish(bool flushing) { return finishOn(shared_from_this(), flushing); }

// In push mode no task records changes, so the tracker must be read here before the observation is
// asked.
void SimulatorHIDOperation::throwObservedFailure() const {
  if (followsPushes_) noteFollowedChange();
  if (auto failure = observation_->failure()) std::rethrow_exception(failure);
}

// Only called with followsPushes_ set, which implies displays_ is present. Bound at generation 4,
// a tracker now at 5 records a change, and so does a newest resolution in transition, even with
// the generation still at 4.
void SimulatorHIDOperation::noteFollowedChange() const {
  if (!generation_) return;
  const DisplayConfigurationTracker& tracker = displays_->configurationTracker();
  const auto newest = tracker.newestResolution();
  const bool transitioning =
      newest && std::holds_alternative<SimulatorDisplayResolution::Transitioning>(newest->value());
  const auto latest = tracker.latest();
  if (transitioning || (latest && latest->generation != *generation_)) observation_->record(changed());
}

std::optional<vnp::cg::CGSize> SimulatorHIDOperation::pointBounds() const {
  if (!display_) return std::nullopt;
  return display_->bounds().size;
}

vnp::cg::CGPoint SimulatorHIDOperation::clamp(vnp::cg::CGPoint point) const {
  // Checked before clamping, because the min and max below would hide such values: NaN would come
  // out as 0 and positive infinity as the far edge.
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
    throw SimulatorDisplayInteractionError(SimulatorDisplayInteractionError::NonFinitePoint{point});
  }
  auto bounds = pointBounds();
  if (!bounds) return point;
  // Both edges are inclusive. With bounds of 390 by 844, the point (400, -5) becomes (390, 0), and
  // (390, 844) stays as it is.
  return {std::max(0.0, std::min(point.x, bounds->width)), std::max(0.0, std::min(point.y, bounds->height))};
}

// Recursion flattens nested composites in order, and an empty one yields no deliveries. If a part
// throws, the parts before it have already been sent, and the releases they owe stay recorded for
// cleanup.
Task<std::vector<SimulatorHIDDelivery>> SimulatorHIDOperation::sendOn(Self self, SimulatorHIDEvent event) {
  co_await checkCancellation();
  if (const auto* composite = event.as<SimulatorHIDEvent::Composite>()) {
    std::vector<SimulatorHIDDelivery> deliveries;
    for (const auto& part : composite->events) {
      auto delivered = co_await sendOn(self, part);
      deliveries.insert(deliveries.end(), delivered.begin(), delivered.end());
    }
    co_return deliveries;
  }
  // Only the two touch kinds are rewritten and need a display. A run of keys or buttons alone
  // never binds one.
  SimulatorHIDEvent toDeliver = event;
  if (const auto* touch = event.as<SimulatorHIDEvent::Touch>()) {
    co_await bindOrValidateDisplay(self);
    const auto point = self->clamp({touch->x, touch->y});
    toDeliver = SimulatorHIDEvent::Touch{touch->direction, point.x, point.y, touch->edge};
    // Owed before delivery: a down whose delivery fails still owes its release.
    if (touch->direction == SimulatorHIDDirection::down) {
      // Built from the clamped point, so the finger lifts where it was put down: a down at x 400
      // on a 390 wide display owes an up at 390. A further down replaces this, so the release
      // follows the latest position.
      self->singleRelease_ = SimulatorHIDEvent::Touch{SimulatorHIDDirection::up, point.x, point.y, touch->edge};
    }
  } else if (const auto* twoFinger = event.as<SimulatorHIDEvent::TwoFingerTouch>()) {
    co_await bindOrValidateDisplay(self);
    const auto finger1 = self->clamp(twoFinger->finger1);
    const auto finger2 = self->clamp(twoFinger->finger2);
    toDeliver = SimulatorHIDEvent::TwoFingerTouch{twoFinger->direction, finger1, finger2};
    if (twoFinger->direction == SimulatorHIDDirection::down) {
      self->twoFingerRelease_ = SimulatorHIDEvent::TwoFingerTouch{SimulatorHIDDirection::up, finger1, finger2};
    }
  }
  // Binding may have suspended for a while, so cancellation and display changes are looked at
  // again just before anything is sent. Events other than touches get their only check of the
  // display here.
  co_await checkCancellation();
  self->throwObservedFailure();
  co_await self->deliver(toDeliver);
  self->needsFlush_ = true;
  // The debt is dropped only after the up was delivered. If that delivery throws, the release
  // stays owed and cleanup tries it again.
  if (const auto* touch = toDeliver.as<SimulatorHIDEvent::Touch>();
      touch && touch->direction == SimulatorHIDDirection::up) {
    self->singleRelease_.reset();
  }
  if (const auto* twoFinger = toDeliver.as<SimulatorHIDEvent::TwoFingerTouch>();
      twoFinger && twoFinger->direction == SimulatorHIDDirection::up) {
    self->twoFingerRelease_.reset();
  }
  // Without a bound display there are no bounds to report, and clamp leaves the point alone.
  if (toDeliver != event && self->display_) {
    co_return std::vector<SimulatorHIDDelivery>{
        {SimulatorHIDDelivery::Clamped{event, toDeliver, *self->pointBounds()}}};
  }
  co_return std::vector<SimulatorHIDDelivery>{{SimulatorHIDDelivery::Unchanged{toDeliver}}};
}

// The first touch resolves the display and starts following it; later touches only check for a
// recorded change. The flag is separate from display_ because a resolution may rightly end with no
// display.
Task<void> SimulatorHIDOperation::bindOrValidateDisplay(Self self) {
  if (self->resolvedDisplay_) {
    self->throwObservedFailure();
    co_return;
  }
  auto routed = co_await route(self->displays_);
  self->display_ = routed;
  std::optional<SimulatorDisplayConfiguration> latest;
  // Read after routing, so that it includes what the routing read told the tracker. Its generation
  // is the baseline for every later comparison.
  if (self->displays_) latest = self->displays_->configurationTracker().latest();
  std::optional<SimulatorInteractionDisplay> routedTo;
  if (routed) routedTo = routed->interactionDisplay();
  confirm(self->binding_, routedTo, latest);
  co_await checkCancellation();
  // Set only once confirm and the cancellation check have passed, so a touch after a failed
  // binding resolves the display afresh.
  self->resolvedDisplay_ = true;
  if (latest) self->generation_ = latest->generation;
  if (routed && self->displays_ && latest) {
    if (self->displays_->followedDisplay()) {
      // Pushes bring every change to the tracker, which each event reads: no watch of its own.
      self->followsPushes_ = true;
    } else {
      // The watch is given the observation rather than the operation, so it does not keep the
      // operation alive.
      self->observationTask_ = spawn(Strand(), watch(self->displays_, *routed, latest->generation, self->observation_));
    }
  }
  self->throwObservedFailure();
}

// Absent commands and a fallback both give no display, while a transition throws. Only a selected
// display needs the further request for its digitizer id.
Task<std::optional<RoutedDisplay<DigitizerRoute>>> SimulatorHIDOperation::route(
    std::shared_ptr<DisplayCommands> displays) {
  if (!displays) co_return std::nullopt;
  // While pushes keep the tracker current, a read would only tell it again.
  std::optional<SimulatorDisplayResolution> followed = displays->followedDisplay();
  const SimulatorDisplayResolution resolution = followed ? *followed : co_await displays->resolveDisplay();
  if (std::holds_alternative<SimulatorDisplayResolution::Transitioning>(resolution.value())) {
    throw SimulatorDisplayError(SimulatorDisplayError::Transitioning{});
  }
  const auto* target = std::get_if<SimulatorDisplayResolution::Target>(&resolution.value());
  // A fallback: the touch goes unrouted, normalised by the main screen.
  if (!target) co_return std::nullopt;
  if (const auto* sole = std::get_if<RoutedDisplay<NoRoute>::Sole>(&target->target.value())) {
    co_return Routed::sole(sole->display);
  }
  const SimulatorDisplay selected = std::get<RoutedDisplay<NoRoute>::Selected>(target->target.value()).display;
  const std::uint32_t id = co_await displays->digitizerTarget(selected);
  co_return Routed::selected(selected, id);
}

Task<void> SimulatorHIDOperation::watch(std::shared_ptr<DisplayCommands> displays, RoutedDisplay<DigitizerRoute> bound,
                                        std::uint64_t generation,
                                        std::shared_ptr<SimulatorHIDDisplayObservation> observation) {
  auto configurations = displays->followConfigurations(kWatchPolling);
  while (true) {
    std::optional<SimulatorDisplayConfiguration> configuration = co_await configurations.next();
    if (!configuration) co_return;
    // Bound at generation 4, a settled 4 keeps the loop going, while an unsettled 4 or a settled 5
    // ends it with a change. One record is enough, since the observation keeps only the first.
    if (configuration->phase.isSettled() && configuration->generation == generation) continue;
    // A transition records as a change; a cancelled watch never reaches here (next() throws).
    observation->record(changed());
    co_return;
  }
}

// The handle is cleared before the wait, so a second call returns at once. Waiting for the task to
// end means the watch can record nothing after this returns.
Task<void> SimulatorHIDOperation::stopWatching() {
  if (!observationTask_) co_return;
  TaskHandle<void> task = *observationTask_;
  observationTask_.reset();
  task.cancel();
  co_await task.finished();
}

Task<void> SimulatorHIDOperation::finishOn(Self self, bool flushing) {
  co_await checkCancellation();
  if (flushing && self->needsFlush_) {
    // Cleared before the flush, so a flush that throws is not repeated by cleanup unless a release
    // is still owed.
    self->needsFlush_ = false;
    co_await self->transport_.flush();
  }
  co_await checkCancellation();
  if (self->display_) {
    // A last read catches a change that the watch has not polled yet. If routing throws, finish
    // ends here and the watch is left for cleanup to stop.
    auto routed = co_await route(self->displays_);
    self->observation_->record(routed, *self->display_);
    if (self->generation_ && self->displays_) {
      auto latest = self->displays_->configurationTracker().latest();
      // The generation can have moved on even when the two routed displays compare equal, and that
      // still counts as a change.
      if (latest && latest->generation != *self->generation_) self->observation_->record(changed());
    }
  }
  // Stopped before the final check, so that check sees everything the watch recorded.
  co_await self->stopWatching();
  co_await checkCancellation();
  self->throwObservedFailure();
}

Task<std::vector<std::exception_ptr>> SimulatorHIDOperation::cleanup() {
  // The caller may be cancelled already: its clean-up still runs to its end.
  return runningToEnd(cleanupOn(shared_from_this()));
}

Task<std::vector<std::exception_ptr>> SimulatorHIDOperation::cleanupOn(Self self) {
  co_await self->stopWatching();
  std::vector<SimulatorHIDEvent> releases;
  if (self->singleRelease_) releases.push_back(*self->singleRelease_);
  if (self->twoFingerRelease_) releases.push_back(*self->twoFingerRelease_);
  // A down whose delivery failed leaves needsFlush_ false but still owes a release, so pending
  // releases call for a flush by themselves.
  const bool flush = self->needsFlush_ || !releases.empty();
  std::vector<std::exception_ptr> errors;
  for (const auto& release : releases) {
    try {
      // Goes straight to deliver, because the points are already clamped and a recorded display
      // change must not keep a finger down.
      co_await self->deliver(release);
    } catch (...) {
      // Collected rather than thrown, so one failed release stops neither the other nor the flush.
      errors.push_back(std::current_exception());
    }
  }
  if (flush) {
    try {
      co_await self->transport_.flush();
    } catch (...) {
      errors.push_back(std::current_exception());
    }
  }
  co_return errors;
}

}  // namespace vn
