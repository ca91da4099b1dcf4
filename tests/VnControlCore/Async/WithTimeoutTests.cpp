/*
 * Checks withTimeout and race, which set an operation against a time limit or against another
 * task. The side that ends first decides the result, the other is cancelled, and the call returns
 * only when that one has ended too. Short delays mark the side meant to win, and 600 s marks the
 * one that must be cancelled.
 */
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Race.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Async/WithTimeout.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::Strand;
using vn::Task;
using vn::testing::raisesCancellation;
using vn::testing::runTask;

// A type of its own lets EXPECT_THROW tell a time-out from the operation's error, which is an
// invalid_argument and so not a runtime_error at all.
struct TimedOut : std::runtime_error {
  TimedOut() : std::runtime_error("timed out") {}
};

vn::ErrorFactory timedOut() {
  return [] { return std::make_exception_ptr(TimedOut()); };
}

Task<int> valueAfter(double seconds, int value) {
  co_await vn::sleepFor(seconds);
  co_return value;
}

Task<int> failAfter(double seconds) {
  co_await vn::sleepFor(seconds);
  throw std::invalid_argument("operation failed");
}

// Ignores cancellation until the event lets it go, then notes that it ended.
Task<int> stubborn(std::shared_ptr<vn::AsyncEvent<void>> release, std::shared_ptr<std::atomic<bool>> ended) {
  // Cancellation does not end this wait, so a withTimeout around it cannot return before the event
  // happens.
  co_await release->waitIgnoringCancellation();
  *ended = true;
  co_return 5;
}

TEST(WithTimeoutTests, TheFirstToFinishDecides) {
  EXPECT_EQ(runTask(vn::withTimeout(60, timedOut(), valueAfter(0.01, 7))), 7);
  EXPECT_THROW(runTask(vn::withTimeout(0.05, timedOut(), valueAfter(600, 7))), TimedOut);
  // An early failure is the operation's error, never a time-out.
  EXPECT_THROW(runTask(vn::withTimeout(60, timedOut(), failAfter(0.01))), std::invalid_argument);
  EXPECT_THROW(runTask(vn::withTimeout(60, timedOut(), failAfter(0))), std::invalid_argument);
}

TEST(WithTimeoutTests, ReturnsOnlyAfterTheLoserHasEnded) {
  auto release = std::make_shared<vn::AsyncEvent<void>>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto race = vn::spawn(Strand(), vn::withTimeout(0.01, timedOut(), stubborn(release, ended)));
  // The time-out has long decided, but the stubborn operation still runs.
  EXPECT_THROW(runTask(vn::withTimeout(0.2, timedOut(), race.value())), TimedOut);
  // The 0.2 s limit ended only the wait for race.value(); the race itself is still held up by the
  // stubborn operation.
  EXPECT_FALSE(race.isFinished());
  release->happen();
  // The operation now returns 5, but the time-out had already decided, so its error stands.
  EXPECT_THROW(runTask(race.value()), TimedOut);
  EXPECT_TRUE(*ended);
}

TEST(WithTimeoutTests, CancellingTheCallerCancelsTheOperation) {
  auto race = vn::spawn(Strand(), vn::withTimeout(600, timedOut(), valueAfter(600, 1)));
  race.cancel();
  EXPECT_TRUE(raisesCancellation([&] { runTask(race.value()); }));
}

TEST(WithTimeoutTests, RejectsTimeOutsThatAreNotNumbers) {
  EXPECT_THROW(runTask(vn::withTimeout(std::nan(""), timedOut(), valueAfter(0, 1))), vn::InvalidTimeIntervalError);
  // Unlike NaN, a huge finite time-out is accepted, and the operation's 3 wins.
  EXPECT_EQ(runTask(vn::withTimeout(1e300, timedOut(), valueAfter(0, 3))), 3);
}

// Notes whether the sleep ended through cancellation and rethrows, so that race sees this side end
// with an error too.
Task<void> markWhenCancelled(std::shared_ptr<std::atomic<bool>> cancelled) {
  try {
    co_await vn::sleepFor(600.0);
  } catch (...) {
    *cancelled = vn::isCancellation(std::current_exception());
    throw;
  }
}

Task<void> endAfter(double seconds) { co_await vn::sleepFor(seconds); }

Task<void> failVoidAfter(double seconds) {
  co_await vn::sleepFor(seconds);
  throw std::invalid_argument("first failed");
}

TEST(RaceTests, TheFirstToEndDecidesAndTheOtherIsCancelled) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  runTask(vn::race(markWhenCancelled(cancelled), endAfter(0.01)));
  // The flag can be read at once, because the losing side has ended by the time race returns.
  EXPECT_TRUE(*cancelled);
  *cancelled = false;
  // The error of the side that ended first comes out, not the cancellation error of the loser.
  EXPECT_THROW(runTask(vn::race(markWhenCancelled(cancelled), failVoidAfter(0.01))), std::invalid_argument);
  EXPECT_TRUE(*cancelled);
}

}  // namespace
