// A clock that moves only when the test moves it: sleepers wake when a step reaches their
// deadline, so "not yet" is checked with time just short of the deadline, not after a real wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Clock.h"

namespace vn::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start = Instant(std::chrono::hours(1)));

  Instant now() const override;
  Task<void> sleepUntil(Instant deadline) const override;
  Task<void> waitStrictlyUntil(Instant deadline) const override { return sleepUntil(deadline); }

  // Moves time forward and wakes every sleeper whose deadline it reached, earliest first.
  void advance(Duration step);
  void advanceTo(Instant instant);

  // From now on every sleep moves time to its deadline at once instead of waiting for a step: for
  // code that sleeps in many small steps towards a limit.
  void skipSleeps();
  // How long each sleep begun with its deadline still ahead was to last, skipped ones included.
  std::vector<Duration> sleepsTaken() const;

  // The tasks asleep on this clock now, and the earliest deadline among them.
  std::size_t sleepers() const;
  std::optional<Instant> nextDeadline() const;
  // Waits (in real time, up to `limit`) until at least `count` tasks sleep on this clock: the
  // moment the code under test has reached its wait, and a step of time means something.
  bool waitForSleepers(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    Instant now;
    bool skipsSleeps = false;
    std::vector<Duration> sleepsTaken;
    std::uint64_t nextKey = 0;
    std::multimap<Instant, std::pair<std::uint64_t, std::shared_ptr<detail::EventCore>>> sleepers;
  };
  static Task<void> sleep(std::shared_ptr<State> state, Instant deadline);
  static void moveTo(const std::shared_ptr<State>& state, Instant instant);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vn::testing
