/*
 * Checks the continuous clock against real time and the manual clock, which moves only when told
 * to, step by step. The real-time tests assert lower bounds, since a busy machine may wake a
 * sleeper late but a wait must not end early. The manual tests first wait until their sleepers are
 * registered, then advance the time and look at who woke.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace std::chrono_literals;
using vn::Clock;
using vn::Task;
using vn::testing::eventually;
using vn::testing::ManualClock;
using vn::testing::raisesCancellation;
using vn::testing::runTask;

std::chrono::nanoseconds bootTime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST(ContinuousClockTests, ReadsTheBootTimeClock) {
  // The clock is read between two direct readings of CLOCK_BOOTTIME, so its value must lie between
  // them whatever the delay.
  const std::chrono::nanoseconds before = bootTime();
  const Clock::Instant now = vn::continuousClock()->now();
  const std::chrono::nanoseconds after = bootTime();
  EXPECT_GE(now.time_since_epoch(), before);
  EXPECT_LE(now.time_since_epoch(), after);
}

TEST(ContinuousClockTests, SleepsAndStrictWaitsEndAtTheDeadlineNeverBefore) {
  const auto clock = vn::continuousClock();
  // The three offsets cover a deadline that is now, one 5 ms ahead and one 5 ms in the past, which
  // must return instead of failing.
  for (std::chrono::nanoseconds ahead : {0ns, std::chrono::nanoseconds(5ms), std::chrono::nanoseconds(-5ms)}) {
    const Clock::Instant sleepDeadline = clock->now() + ahead;
    runTask(clock->sleepUntil(sleepDeadline));
    EXPECT_GE(clock->now(), sleepDeadline) << ahead.count();
    const Clock::Instant strictDeadline = clock->now() + ahead;
    runTask(clock->waitStrictlyUntil(strictDeadline));
    EXPECT_GE(clock->now(), strictDeadline) << ahead.count();
  }
  const Clock::Instant start = clock->now();
  runTask(clock->sleep(0.005));
  EXPECT_GE(clock->now() - start, 5ms);
}

TEST(ContinuousClockTests, CancellingEndsEveryKindOfWait) {
  const auto clock = vn::continuousClock();
  // The longest sleep saturates at the end of time rather than wrapping into the past.
  std::vector<Task<void>> waits;
  waits.push_back(clock->sleep(std::chrono::nanoseconds::max()));
  waits.push_back(clock->sleepUntil(Clock::Instant::max()));
  waits.push_back(clock->waitStrictlyUntil(clock->now() + 1h));
  for (Task<void>& wait : waits) {
    auto sleeper = vn::spawn(vn::Strand(), std::move(wait));
    sleeper.cancel();
    EXPECT_TRUE(raisesCancellation([&] { runTask(sleeper.value()); }));
  }
}

TEST(ContinuousClockTests, SecondsThatAreNoTimeAreRefused) {
  // NaN and both infinities cannot be turned into a duration, so the sleep has to throw instead of
  // waiting.
  for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_THROW(runTask(vn::continuousClock()->sleep(seconds)), vn::InvalidTimeIntervalError) << seconds;
  }
}

// The clock and the flag are raw pointers to the caller's locals, so the task must have finished
// before they go out of scope.
Task<void> sleepThenSet(const Clock* clock, Clock::Duration delay, std::atomic<bool>* woke) {
  co_await clock->sleep(delay);
  *woke = true;
}

Task<void> sleepThenRecord(const Clock* clock, Clock::Duration delay, int name, std::mutex* mutex,
                           std::vector<int>* order) {
  co_await clock->sleep(delay);
  std::lock_guard lock(*mutex);
  order->push_back(name);
}

TEST(ManualClockTests, ASleeperWakesWhenTimeReachesItsDeadlineAndNotAStepBefore) {
  ManualClock clock;
  std::atomic<bool> woke = false;
  auto sleeper = vn::spawn(vn::Strand(), sleepThenSet(&clock, 2s, &woke));
  // Advancing before the sleeper is registered would move its deadline along with the clock, and
  // the 2 s step would not wake it.
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_EQ(clock.nextDeadline(), clock.now() + 2s);
  // One nanosecond short of the deadline leaves the sleeper in place; the single nanosecond that
  // follows wakes it.
  clock.advance(2s - 1ns);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(woke);
  clock.advance(1ns);
  runTask(sleeper.value());
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClockTests, OneStepWakesEverySleeperDueInDeadlineOrder) {
  ManualClock clock;
  std::mutex mutex;
  std::vector<int> order;
  auto sleep = [&](Clock::Duration delay, int name) { return sleepThenRecord(&clock, delay, name, &mutex, &order); };
  // One strand, so the wake-ups run in the order they were posted.
  const vn::Strand strand;
  // The later deadline is spawned first, so the expected order {1, 3} can only come from the
  // deadlines and not from the order of arrival. The step of 5 s covers 1 s and 3 s but not 10 s,
  // which leaves one sleeper.
  auto late = vn::spawn(strand, sleep(3s, 3));
  auto early = vn::spawn(strand, sleep(1s, 1));
  auto never = vn::spawn(strand, sleep(10s, 10));
  ASSERT_TRUE(clock.waitForSleepers(3));
  clock.advance(5s);
  runTask(late.value());
  runTask(early.value());
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_EQ(clock.sleepers(), 1u);
  // A deadline already passed does not sleep at all.
  runTask(clock.sleepUntil(clock.now() - 1s));
  // The last sleeper still points to the clock, the mutex and the list, so it is cancelled and
  // awaited before they are destroyed.
  never.cancel();
  EXPECT_TRUE(raisesCancellation([&] { runTask(never.value()); }));
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
}

}  // namespace
