/*
 * Checks when periodic statistics are due: first with the bare timer, which is fed explicit time
 * points, then with the log, which joins such ticks to a state value and a clock. The first tick
 * answers Started, later ones Pending until the interval has passed, and then Elapsed with the
 * figures of the report.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "VnControlCore/Async/PeriodicStatsLog.h"
#include "tests/support/ManualClock.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;

TEST(PeriodicStatsTimerTests, AnIntervalElapsesExactlyWhenItHasFullyPassed) {
  PeriodicStatsTimer timer(5s);
  // All later time points are computed from this one reading, so the test neither waits nor
  // depends on its own speed.
  const auto start = continuousClock()->now();
  EXPECT_TRUE(std::holds_alternative<PeriodicStatsTimer::Started>(timer.tick(start)));
  EXPECT_TRUE(std::holds_alternative<PeriodicStatsTimer::Pending>(timer.tick(start + 5s - 1ns)));
  auto tick = timer.tick(start + 5s);
  ASSERT_TRUE(std::holds_alternative<PeriodicStatsTimer::Elapsed>(tick));
  EXPECT_EQ(std::get<PeriodicStatsTimer::Elapsed>(tick).interval, 5s);

  // The reported interval is the real time since the last report; the total counts from the start.
  tick = timer.tick(start + 12s);
  ASSERT_TRUE(std::holds_alternative<PeriodicStatsTimer::Elapsed>(tick));
  // The last report was at 5 s, so the interval is 12 - 5 = 7 s, longer than the 5 s asked for.
  EXPECT_EQ(std::get<PeriodicStatsTimer::Elapsed>(tick).interval, 7s);
  EXPECT_EQ(std::get<PeriodicStatsTimer::Elapsed>(tick).total, 12s);
  EXPECT_DOUBLE_EQ(seconds(1500ms), 1.5);
}

TEST(PeriodicStatsLogTests, TicksStartThenWaitForTheInterval) {
  PeriodicStatsLog<int> log(0, 5s);
  for (int i = 0; i < 1000; ++i) log.update([](int& count) { ++count; });
  // update changes the state without ticking, so even 1000 calls leave the log unstarted.
  EXPECT_FALSE(log.startTime().has_value());
  // A closure that returns a value makes updateAndTick give that value together with the tick; the
  // void closure below gives the tick alone.
  auto [value, first] = log.updateAndTick([](int& count) { return ++count; });
  EXPECT_EQ(value, 1001);
  EXPECT_TRUE(std::holds_alternative<PeriodicStatsLog<int>::Started>(first));
  auto second = log.updateAndTick([](int& count) { ++count; });
  EXPECT_TRUE(std::holds_alternative<PeriodicStatsLog<int>::Pending>(second));
}

TEST(PeriodicStatsLogTests, ElapsedReportsTheStateAtThePreviousReport) {
  auto clock = std::make_shared<vn::testing::ManualClock>();
  PeriodicStatsLog<int> log(10, 5s, clock);
  clock->advance(1h);  // nothing counts before the first tick
  log.updateAndTick([](int& count) { ++count; });
  clock->advance(5s - 1ns);
  EXPECT_TRUE(std::holds_alternative<PeriodicStatsLog<int>::Pending>(log.updateAndTick([](int&) {})));

  clock->advance(1ns);
  auto tick = log.updateAndTick([](int& count) { count = 20; });
  ASSERT_TRUE(std::holds_alternative<PeriodicStatsLog<int>::Elapsed>(tick));
  EXPECT_EQ(std::get<PeriodicStatsLog<int>::Elapsed>(tick).current, 20);
  // The first tick left the count at 11, but it was no report, so the comparison still starts from
  // the initial 10.
  EXPECT_EQ(std::get<PeriodicStatsLog<int>::Elapsed>(tick).last, 10);
  EXPECT_EQ(log.snapshot(), 20);

  clock->advance(5s);
  tick = log.updateAndTick([](int& count) { count = 30; });
  ASSERT_TRUE(std::holds_alternative<PeriodicStatsLog<int>::Elapsed>(tick));
  EXPECT_EQ(std::get<PeriodicStatsLog<int>::Elapsed>(tick).last, 20);
}

}  // namespace
