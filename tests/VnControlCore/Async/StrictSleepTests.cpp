/*
 * Checks that strictSleepUntil, which takes an absolute time on the machAbsoluteTime scale, does
 * not end early, and that cancelling the waiting task ends it.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Async/StrictSleep.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/dispatch/Time.h"

namespace {

using vn::testing::raisesCancellation;
using vn::testing::runTask;
using vnp::dispatch::machAbsoluteTime;

TEST(StrictSleepTests, EndsAtTheDeadlineNeverBefore) {
  vnp::dispatch::Queue queue("com.quorvel.test.strict-sleep");
  // With 0 added the deadline has been reached by the time of the call; the other two need a real
  // wait.
  for (std::uint64_t ahead : {std::uint64_t{0}, std::uint64_t{5'000'000}, std::uint64_t{20'000'000}}) {
    const std::uint64_t deadline = machAbsoluteTime() + ahead;
    runTask(vn::strictSleepUntil(deadline, queue));
    EXPECT_GE(machAbsoluteTime(), deadline) << ahead;
  }
  runTask(vn::strictSleepUntil(0, queue));
}

TEST(StrictSleepTests, CancellingTheWaiterEndsTheWait) {
  vnp::dispatch::Queue queue("com.quorvel.test.strict-sleep");
  // This deadline is too far off to be reached, so only the cancellation can end the task.
  auto sleeper = vn::spawn(vn::Strand(), vn::strictSleepUntil(UINT64_MAX, queue));
  sleeper.cancel();
  EXPECT_TRUE(raisesCancellation([&] { runTask(sleeper.value()); }));
}

}  // namespace
