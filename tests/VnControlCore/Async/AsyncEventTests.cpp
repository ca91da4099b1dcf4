/*
 * Exercises an event that is resolved once, with a value or an error, and read by any number of
 * waiting tasks. Tasks are spawned on strands and wait through the small coroutines below, while
 * the test body resolves, fails or cancels and then collects each outcome with runTask. The event
 * is held by shared_ptr and passed by value, so each coroutine keeps it alive for as long as it
 * waits.
 */
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::AsyncEvent;
using vn::Strand;
using vn::Task;
using vn::testing::raisesCancellation;
using vn::testing::runTask;
using vn::testing::thrown;
using IntEvent = std::shared_ptr<AsyncEvent<int>>;

Task<int> waitFor(IntEvent event) { co_return co_await event->wait(); }

// Sleeps until it is cancelled, then waits for the event.
Task<int> waitWhileCancelled(IntEvent event, bool ignoringCancellation) {
  // Without this, asio would throw at the next co_await of a cancelled coroutine, and the event's
  // own handling of cancellation would never be reached.
  co_await asio::this_coro::throw_if_cancelled(false);
  // The swallowed exception is the cancellation that ends the long sleep; from here on the task
  // runs in a cancelled state, which the check below confirms.
  try {
    co_await vn::sleepFor(600.0);
  } catch (...) {
  }
  bool cancelled = co_await vn::isCancelled();
  EXPECT_TRUE(cancelled);
  if (ignoringCancellation) co_return co_await event->waitIgnoringCancellation();
  co_return co_await event->wait();
}

TEST(AsyncEventTests, TheFirstResolutionWinsForEveryWaiter) {
  auto event = std::make_shared<AsyncEvent<int>>();
  EXPECT_FALSE(event->hasHappened());
  EXPECT_FALSE(event->result());
  std::vector<vn::TaskHandle<int>> early;
  for (int i = 0; i < 10; ++i) early.push_back(vn::spawn(Strand(), waitFor(event)));
  event->happen(1);
  event->happen(2);
  event->fail(std::make_exception_ptr(std::runtime_error("late")));
  for (auto& waiter : early) EXPECT_EQ(runTask(waiter.value()), 1);
  EXPECT_EQ(runTask(waitFor(event)), 1);
  EXPECT_TRUE(event->hasHappened());
  ASSERT_TRUE(event->result());
  // The result is a variant: index 0 holds the value, index 1 the exception pointer of a failed
  // event.
  EXPECT_EQ(std::get<0>(*event->result()), 1);
}

TEST(AsyncEventTests, AFailedEventThrowsTheSameErrorToEveryone) {
  auto event = std::make_shared<AsyncEvent<int>>();
  auto early = vn::spawn(Strand(), waitFor(event));
  auto failure = std::make_exception_ptr(std::runtime_error("gone"));
  event->fail(failure);
  event->happen(3);
  // Addresses are compared because equal messages would not prove that it is the same exception
  // object. `failure` keeps that object alive after the handlers have ended.
  const std::exception* seen[2] = {};
  try {
    runTask(early.value());
  } catch (const std::runtime_error& error) {
    seen[0] = &error;
  }
  try {
    runTask(waitFor(event));
  } catch (const std::runtime_error& error) {
    seen[1] = &error;
  }
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(std::get<1>(*event->result()), failure);
}

TEST(AsyncEventTests, ACancelledWaiterLeavesAndOthersStillGetTheValue) {
  auto event = std::make_shared<AsyncEvent<int>>();
  auto cancelled = vn::spawn(Strand(), waitFor(event));
  auto other = vn::spawn(Strand(), waitFor(event));
  cancelled.cancel();
  // Collecting the cancelled task before the event resolves makes sure that it really left without
  // a value. The same check after happen(9) shows that a later resolution does not change its
  // outcome.
  EXPECT_TRUE(raisesCancellation([&] { runTask(cancelled.value()); }));
  event->happen(9);
  EXPECT_EQ(runTask(other.value()), 9);
  EXPECT_TRUE(raisesCancellation([&] { runTask(cancelled.value()); }));
}

TEST(AsyncEventTests, CancelledTasksStillReadAResolvedEvent) {
  auto resolved = std::make_shared<AsyncEvent<int>>();
  resolved->happen(4);
  auto late = vn::spawn(Strand(), waitWhileCancelled(resolved, false));
  late.cancel();
  EXPECT_EQ(runTask(late.value()), 4);

  // Waiting ignoring cancellation in a cancelled task lasts until the event resolves.
  auto pending = std::make_shared<AsyncEvent<int>>();
  auto patient = vn::spawn(Strand(), waitWhileCancelled(pending, true));
  patient.cancel();
  auto impatient = vn::spawn(Strand(), waitWhileCancelled(pending, false));
  impatient.cancel();
  // Once the impatient waiter has ended, the event is still pending, so the patient one must still
  // be waiting; only happen(8) releases it.
  EXPECT_TRUE(raisesCancellation([&] { runTask(impatient.value()); }));
  EXPECT_FALSE(patient.isFinished());
  pending->happen(8);
  EXPECT_EQ(runTask(patient.value()), 8);
}

Task<void> waitLimited(std::shared_ptr<AsyncEvent<void>> event, double timeout) {
  co_await event->wait(timeout, "the signal");
}

TEST(AsyncEventTests, ATimedWaitThrowsPollTimeoutErrorAndLeavesTheEventPending) {
  auto event = std::make_shared<AsyncEvent<void>>();
  const auto started = std::chrono::steady_clock::now();
  {
    auto error = thrown<vn::PollTimeoutError>([&] { runTask(waitLimited(event, 0.1)); });
    EXPECT_EQ(error.deadline(), (vn::PollDeadline{0.1, "the signal"}));
    EXPECT_STREQ(error.what(), "Timed out after 0.1 seconds waiting for the signal");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_FALSE(event->hasHappened());
  // A timeout ends one wait and not the event, which can still be resolved afterwards and then
  // satisfies a new timed wait.
  event->happen();
  runTask(waitLimited(event, 60));
}

}  // namespace
