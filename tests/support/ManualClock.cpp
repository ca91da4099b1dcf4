/*
 * Keeps a test's time in a mutex-guarded state shared by the clock and its sleeping coroutines. A
 * sleep whose deadline lies ahead either registers an event under that deadline or, when sleeps
 * are skipped, moves time itself. Both that path and the test's own steps go through moveTo, which
 * takes the reached sleepers out of the map and resolves their events.
 */
#include "tests/support/ManualClock.h"

namespace vn::testing {

ManualClock::ManualClock(Instant start) { state_->now = start; }

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

Task<void> ManualClock::sleepUntil(Instant deadline) const { return sleep(state_, deadline); }

// Static and given the state by value, so the coroutine's frame keeps the state alive without
// needing the clock object.
Task<void> ManualClock::sleep(std::shared_ptr<State> state, Instant deadline) {
  auto woken = std::make_shared<detail::EventCore>();
  std::uint64_t key = 0;
  bool due = false;
  bool skipped = false;
  {
    std::lock_guard lock(state->mutex);
    due = deadline <= state->now;
    if (!due) {
      state->sleepsTaken.push_back(deadline - state->now);
      skipped = state->skipsSleeps;
    }
    // Registered under the same lock as the deadline check, so no step of time can slip between
    // them and leave this sleeper unwoken.
    if (!due && !skipped) {
      key = state->nextKey++;
      state->sleepers.emplace(deadline, std::pair{key, woken});
    }
  }
  // Called after the lock is released, since moveTo takes the same mutex.
  if (skipped) moveTo(state, deadline);
  if (due || skipped) co_return;
  state->changed.notify_all();
  std::exception_ptr cancelled = co_await detail::awaitEvent(woken, detail::CancelReaction::resume);
  if (cancelled) {
    std::lock_guard lock(state->mutex);
    // Several sleepers may share a deadline, so the key picks out this one; if a step already
    // removed it, nothing matches.
    auto [first, last] = state->sleepers.equal_range(deadline);
    for (auto it = first; it != last; ++it) {
      if (it->second.first != key) continue;
      state->sleepers.erase(it);
      break;
    }
    std::rethrow_exception(cancelled);
  }
}

void ManualClock::moveTo(const std::shared_ptr<State>& state, Instant instant) {
  std::vector<std::shared_ptr<detail::EventCore>> due;
  {
    std::lock_guard lock(state->mutex);
    if (instant > state->now) state->now = instant;
    // Takes in deadlines equal to now: at 10, sleepers due at 8 and 10 wake and one due at 11
    // stays.
    auto end = state->sleepers.upper_bound(state->now);
    for (auto it = state->sleepers.begin(); it != end; ++it) due.push_back(it->second.second);
    state->sleepers.erase(state->sleepers.begin(), end);
  }
  state->changed.notify_all();
  // Resolved outside the lock, as a woken task may call back into the clock.
  for (const auto& sleeper : due) sleeper->resolve(nullptr);
}

void ManualClock::advance(Duration step) { moveTo(state_, now() + step); }

void ManualClock::advanceTo(Instant instant) { moveTo(state_, instant); }

void ManualClock::skipSleeps() {
  std::lock_guard lock(state_->mutex);
  state_->skipsSleeps = true;
}

std::vector<Clock::Duration> ManualClock::sleepsTaken() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepsTaken;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

std::optional<Clock::Instant> ManualClock::nextDeadline() const {
  std::lock_guard lock(state_->mutex);
  if (state_->sleepers.empty()) return std::nullopt;
  return state_->sleepers.begin()->first;
}

bool ManualClock::waitForSleepers(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->sleepers.size() >= count; });
}

}  // namespace vn::testing
