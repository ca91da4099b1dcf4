/*
 * Moves a stream through idle, starting, streaming and stopped, with the session living inside the
 * state that needs it. A start calls checkStartable, then begin, and waits on awaitFirstMount
 * until firstMounted or failPendingStart resolves it. A stop hands the session and the unresolved
 * starts back to its caller, while those waiting for the stop are held apart from the state and
 * resumed by separate calls.
 */
#include "VnSimulatorVideo/Stream/StreamLifecycle.h"

#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"

namespace vn {

StreamLifecycle::~StreamLifecycle() {
  if (const Session* running = session()) {
    running->attachment->cancel();
    running->eventTask.cancel();
  }
}

const StreamLifecycle::Session* StreamLifecycle::session() const {
  if (const auto* starting = std::get_if<Starting>(&state_)) return &starting->session;
  if (const auto* streaming = std::get_if<Streaming>(&state_)) return &streaming->session;
  return nullptr;
}

void StreamLifecycle::checkStartable() const {
  if (session() != nullptr) throw SimulatorVideoStreamError(SimulatorVideoStreamError::StartAlreadyStarted{});
  if (isStopped()) throw SimulatorVideoStreamError(SimulatorVideoStreamError::StartWhenStopped{});
}

// Replaces the state without checking it, so checkStartable has to come first.
void StreamLifecycle::begin(Session session) { state_ = Starting{std::move(session), {}}; }

std::shared_ptr<AsyncEvent<void>> StreamLifecycle::awaitFirstMount() {
  auto* starting = std::get_if<Starting>(&state_);
  if (starting == nullptr) return nullptr;
  auto waiter = std::make_shared<AsyncEvent<void>>();
  starting->startAwaiters.push_back(waiter);
  return waiter;
}

void StreamLifecycle::firstMounted() {
  auto* starting = std::get_if<Starting>(&state_);
  if (starting == nullptr) return;
  // Moved out first, because assigning the new state destroys the Starting that holds the session
  // and waiters. Later mounts return above, so starts are resolved once.
  Starting started = std::move(*starting);
  state_ = Streaming{std::move(started.session)};
  for (const auto& waiter : started.startAwaiters) waiter->happen();
}

void StreamLifecycle::failPendingStart(const std::exception_ptr& error) {
  auto* starting = std::get_if<Starting>(&state_);
  if (starting == nullptr) return;
  Starting ended = std::move(*starting);
  // Idle is in place before the cancels and waiters run, so a start that follows from them passes
  // checkStartable.
  state_ = Idle{};
  ended.session.eventTask.cancel();
  ended.session.attachment->cancel();
  for (const auto& waiter : ended.startAwaiters) waiter->fail(error);
}

std::optional<StreamLifecycle::Ending> StreamLifecycle::stop() {
  if (std::holds_alternative<Idle>(state_))
    throw SimulatorVideoStreamError(SimulatorVideoStreamError::StopWithoutConsumer{});
  if (isStopped()) return std::nullopt;
  Waiters startAwaiters;
  if (auto* starting = std::get_if<Starting>(&state_)) startAwaiters = std::move(starting->startAwaiters);
  // The session is copied out while the state still owns it; session() points into state_ and the
  // next line ends that. The waiting starts are returned unresolved for the caller to settle.
  Ending ending{*session(), std::move(startAwaiters)};
  state_ = Stopped{};
  ending.session.attachment->cancel();
  ending.session.eventTask.cancel();
  return ending;
}

std::uint64_t StreamLifecycle::registerStopAwaiter(std::shared_ptr<AsyncEvent<void>> waiter) {
  // Keys count up and are not reused, so a late resumeStopAwaiter for a waiter already resumed
  // finds nothing and does no harm.
  const std::uint64_t key = nextStopAwaiter_++;
  if (isStopped()) {
    waiter->happen();
  } else {
    stopAwaiters_[key] = std::move(waiter);
  }
  return key;
}

void StreamLifecycle::resumeStopAwaiters() {
  // The map is emptied before anyone is woken, so a waiter can't be resumed twice.
  auto waiters = std::move(stopAwaiters_);
  stopAwaiters_.clear();
  for (const auto& [key, waiter] : waiters) waiter->happen();
}

void StreamLifecycle::resumeStopAwaiter(std::uint64_t key) {
  auto it = stopAwaiters_.find(key);
  if (it == stopAwaiters_.end()) return;
  auto waiter = std::move(it->second);
  stopAwaiters_.erase(it);
  waiter->happen();
}

}  // namespace vn
