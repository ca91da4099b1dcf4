/*
 * Checks polling against a deadline: the wording of the time-out, the start of the countdown, and
 * the loop that runs a condition on a dispatch queue and sleeps between checks. The loop ends when
 * the condition is true or throws, when the deadline passes, or when the caller is cancelled.
 * Intervals of 600 s are never meant to be slept through, and the call counter shows how many
 * checks took place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/PollUntilTrue.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/dispatch/Queue.h"

namespace {

using vn::PollDeadline;
using vn::Strand;
using vn::testing::raisesCancellation;
using vn::testing::runTask;

TEST(PollDeadlineTests, DescribesTheTimeoutAsTheShortestDecimalWithAFraction) {
  struct Case {
    double seconds;
    const char* text;
  };
  // A whole number keeps one decimal, so 30 gives "30.0", while 1e21 switches to exponent form and
  // gets no added fraction.
  for (const Case& c : {Case{30, "30.0"}, Case{0.1, "0.1"}, Case{2.5, "2.5"}, Case{1e21, "1e+21"}}) {
    EXPECT_EQ(vn::doubleDescription(c.seconds), c.text);
  }
  vn::PollTimeoutError error(PollDeadline{30, "the device to boot"});
  EXPECT_STREQ(error.what(), "Timed out after 30.0 seconds waiting for the device to boot");
}

TEST(PollDeadlineTests, StartCountsFromTheCall) {
  // start() returns a function that throws once the time is over. With 0 seconds that already
  // holds at the first call.
  auto passed = PollDeadline{0, "nothing"}.start();
  EXPECT_THROW(passed(), vn::PollTimeoutError);
  auto later = PollDeadline{600, "later"}.start();
  EXPECT_NO_THROW(later());
  // 1e300 seconds is far more than a 64-bit count of nanoseconds can hold, about 9.2e9 s, so this
  // deadline must not wrap round into the past.
  EXPECT_NO_THROW((PollDeadline{1e300, "forever"}.start()()));
}

struct Polling {
  vnp::dispatch::Queue queue{"com.quorvel.test.poll"};
  // Atomic because the condition counts on the queue while the test thread reads the result.
  std::atomic<int> calls{0};
};

TEST(PollUntilTrueTests, ChecksUntilTrueOrTheDeadline) {
  Polling p;
  runTask(vn::pollUntilTrue(p.queue, 600, PollDeadline{600, "x"}, [&] {
    ++p.calls;
    return true;
  }));
  EXPECT_EQ(p.calls, 1);

  p.calls = 0;
  // Even a deadline of 0 allows one check. After it the loop times out instead of sleeping for the
  // interval.
  EXPECT_THROW(runTask(vn::pollUntilTrue(p.queue, 600, PollDeadline{0, "never"},
                                         [&] {
                                           ++p.calls;
                                           return false;
                                         })),
               vn::PollTimeoutError);
  EXPECT_EQ(p.calls, 1);

  // A negative interval checks back to back; the condition runs on the queue.
  p.calls = 0;
  runTask(vn::pollUntilTrue(p.queue, -5, std::nullopt, [&] {
    EXPECT_TRUE(p.queue.isCurrent());
    // The counts 1 to 4 give false and 5 gives true, so exactly five checks run.
    return ++p.calls == 5;
  }));
  EXPECT_EQ(p.calls, 5);
}

TEST(PollUntilTrueTests, PassesTheConditionsErrorThrough) {
  Polling p;
  EXPECT_THROW(runTask(vn::pollUntilTrue(p.queue, 0.001, std::nullopt,
                                         [&]() -> bool {
                                           if (++p.calls == 3) throw std::domain_error("broken");
                                           return false;
                                         })),
               std::domain_error);
  EXPECT_EQ(p.calls, 3);
}

TEST(PollUntilTrueTests, CancellationDuringTheSleepEndsTheLoop) {
  Polling p;
  auto started = std::make_shared<vn::AsyncEvent<void>>();
  auto poll = vn::spawn(Strand(), vn::pollUntilTrue(p.queue, 600, std::nullopt, [&] {
                          ++p.calls;
                          started->happen();
                          return false;
                        }));
  // Cancelling before the first check could leave the count at 0, so the test waits until the
  // condition has run.
  runTask(started->wait());
  poll.cancel();
  EXPECT_TRUE(raisesCancellation([&] { runTask(poll.value()); }));
  EXPECT_EQ(p.calls, 1);
}

TEST(PollUntilTrueTests, RejectsAnIntervalThatIsNotANumber) {
  Polling p;
  // The condition is never true and there is no deadline, so only the rejected interval can end
  // this call.
  EXPECT_THROW(runTask(vn::pollUntilTrue(p.queue, std::nan(""), std::nullopt, [] { return false; })),
               vn::InvalidTimeIntervalError);
}

}  // namespace
