#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Deadline.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"

namespace {

using namespace std::chrono_literals;
using vn::Deadline;
using vn::Strand;
using vn::Task;
using vn::testing::runTask;

TEST(DeadlineTests, ExpiresOnceWhenItsTimeHasPassed) {
  const Strand strand;
  std::promise<void> expired;
  std::atomic<int> calls = 0;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watched = held;
  Deadline deadline(strand, 0.01, [&, held = std::move(held)] {
    if (++calls == 1) expired.set_value();
  });
  ASSERT_EQ(expired.get_future().wait_for(20s), std::future_status::ready);
  // Once run, `expire` is let go of: nothing is left to run it again.
  EXPECT_TRUE(vn::testing::eventually([&] { return watched.expired(); }));
  EXPECT_EQ(calls, 1);
}

TEST(DeadlineTests, CancellingLetsGoOfWhatItHoldsAtOnce) {
  const Strand strand;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watched = held;
  std::atomic<bool> expired = false;
  Deadline deadline(strand, 0.02, [held = std::move(held), &expired] { expired = true; });
  deadline.cancel();
  // Gone with what it held, `expire` can no longer run.
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(expired);
}

TEST(DeadlineTests, ACancelAfterTheTimePassedStillWins) {
  const Strand strand;
  std::atomic<bool> expired = false;
  std::shared_ptr<Deadline> deadline;
  std::promise<void> armed, cancelled;
  // The strand is made busy before the deadline is armed, so the timer's handler can only queue
  // behind this, however slowly the machine goes.
  asio::post(strand.executor(), [&deadline, &cancelled, wasArmed = armed.get_future()] {
    wasArmed.wait();
    std::this_thread::sleep_for(50ms);  // the time passing is what is tested
    deadline->cancel();
    cancelled.set_value();
  });
  deadline = std::make_shared<Deadline>(strand, 0.001, [&expired] { expired = true; });
  armed.set_value();
  cancelled.get_future().wait();
  vn::testing::settle(strand);  // the timer's handler, queued meanwhile, has run
  EXPECT_FALSE(expired);
}

Task<int> valueOf(std::shared_ptr<vn::AsyncEvent<int>> event, double seconds) {
  co_return co_await vn::withDeadline(
      seconds, [event] { event->fail(std::make_exception_ptr(std::runtime_error("late"))); }, event->wait());
}

TEST(DeadlineTests, WithDeadlineEndsTheWaitThroughItsExpiry) {
  auto answered = std::make_shared<vn::AsyncEvent<int>>();
  answered->happen(4);
  EXPECT_EQ(runTask(valueOf(answered, 60)), 4);
  EXPECT_THROW(runTask(valueOf(std::make_shared<vn::AsyncEvent<int>>(), 0.01)), std::runtime_error);
  EXPECT_THROW(runTask(valueOf(answered, std::nan(""))), vn::InvalidTimeIntervalError);
}

}  // namespace
