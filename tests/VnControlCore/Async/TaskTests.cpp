/*
 * Checks the coroutine building blocks: seconds turned into durations, spawned tasks and their
 * handles, cancellation, strands, work performed on a dispatch queue, and actors. Small coroutines
 * play the tasks and report through flags, vectors and events that the test reads once runTask has
 * seen them end. A sleep of 600 s stands for one that cancellation has to cut short.
 */
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "tests/support/RunTask.h"
#include "vnp/dispatch/Queue.h"

namespace {

using vn::Strand;
using vn::Task;
using vn::testing::runTask;

TEST(SecondsTests, ClampsOrRejects) {
  using std::chrono::nanoseconds;
  struct Case {
    double seconds;
    nanoseconds expected;
  };
  // Negative values become 0 and parts of a nanosecond are cut off, so 1.5e-9 gives 1. The 64-bit
  // nanosecond limit lies near 9.22e9 s, so 9.3e9 is just above it and is clamped to the maximum.
  for (const Case& c :
       {Case{-1.0, nanoseconds(0)}, Case{0.0, nanoseconds(0)}, Case{0.5, nanoseconds(500'000'000)},
        Case{1.5e-9, nanoseconds(1)}, Case{9.3e9, nanoseconds::max()}, Case{1e300, nanoseconds::max()}}) {
    EXPECT_EQ(vn::durationFromSeconds(c.seconds), c.expected) << c.seconds;
  }
  // Infinity is refused although the finite 1e300 is clamped.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(vn::durationFromSeconds(bad), vn::InvalidTimeIntervalError) << bad;
  }
}

Task<int> answerAfter(double seconds, int value) {
  co_await vn::sleepFor(seconds);
  co_return value;
}

Task<int> breakAfter(double seconds) {
  co_await vn::sleepFor(seconds);
  throw std::runtime_error("broken");
}

// Awaits the task from inside a coroutine and stores its error instead of passing it on. The
// pointer stays null if the task gives a value, and its target must outlive this coroutine.
Task<void> awaitCancelled(vn::TaskHandle<int> handle, std::exception_ptr* error) {
  try {
    co_await handle.value();
  } catch (...) {
    *error = std::current_exception();
  }
}

TEST(TaskTests, SpawnedTaskDeliversValueOrError) {
  auto answer = vn::spawn(Strand(), answerAfter(0.01, 42));
  EXPECT_EQ(runTask(answer.value()), 42);
  EXPECT_TRUE(answer.isFinished());
  auto failure = vn::spawn(Strand(), breakAfter(0.01));
  EXPECT_THROW(runTask(failure.value()), std::runtime_error);
}

TEST(TaskTests, CancelEndsASleepingTaskWithTheCancellationError) {
  auto sleeper = vn::spawn(Strand(), answerAfter(600, 1));
  // The task may not have reached its sleep yet; the outcome has to be the same either way.
  sleeper.cancel();
  std::exception_ptr error;
  runTask(awaitCancelled(sleeper, &error));
  EXPECT_TRUE(vn::isCancellation(error));
  EXPECT_FALSE(vn::isCancellation(std::make_exception_ptr(std::runtime_error("x"))));
}

Task<void> recordCancellationChecks(std::vector<bool>* seen) {
  // By default asio throws from the next co_await of a cancelled coroutine. Turning that off lets
  // the two awaits after the catch run and report the state themselves.
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    co_await vn::sleepFor(600.0);
  } catch (...) {
  }
  // The catch above swallowed the error of the sleep, but the coroutine's cancelled state remains,
  // so this gives true.
  bool cancelled = co_await vn::isCancelled();
  seen->push_back(cancelled);
  // Cancellation stays: a later sleep ends at once.
  std::exception_ptr error;
  try {
    co_await vn::checkCancellation();
  } catch (...) {
    error = std::current_exception();
  }
  seen->push_back(vn::isCancellation(error));
}

TEST(TaskTests, CancellationIsStickyAndVisible) {
  std::vector<bool> seen;
  auto task = vn::spawn(Strand(), recordCancellationChecks(&seen));
  task.cancel();
  // seen lives on the test's stack and the task writes to it, so the task must have ended before
  // it is read.
  runTask(task.finished());
  EXPECT_EQ(seen, (std::vector<bool>{true, true}));
}

// No co_await stands between a fetch_add and its fetch_sub, so on a shared strand the old count
// must be 0; any other value means two tasks ran at the same time. The sleep in the middle is the
// one place where another task can get the strand. The plain vector needs no lock for the same
// reason.
Task<void> appendAfterYield(std::vector<int>* order, int index, std::atomic<int>* running, std::atomic<bool>* overlap) {
  if (running->fetch_add(1) != 0) *overlap = true;
  order->push_back(index);
  running->fetch_sub(1);
  co_await vn::sleepFor(0.0);
  if (running->fetch_add(1) != 0) *overlap = true;
  order->push_back(index + 1000);
  running->fetch_sub(1);
}

TEST(TaskTests, TasksOnOneStrandNeverOverlapAndStartInOrder) {
  Strand strand;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlap{false};
  std::vector<vn::TaskHandle<void>> tasks;
  for (int i = 0; i < 50; ++i) tasks.push_back(vn::spawn(strand, appendAfterYield(&order, i, &running, &overlap)));
  for (auto& task : tasks) runTask(task.value());
  EXPECT_FALSE(overlap);
  ASSERT_EQ(order.size(), 100u);
  std::vector<int> starts;
  for (int value : order) {
    // Second halves are stored as index + 1000, so values below 1000 are the starts. Only their
    // order is checked; the second halves may come in any order.
    if (value < 1000) starts.push_back(value);
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(starts[i], i);
}

TEST(TaskTests, PerformRunsOnADedicatedQueueAndRethrows) {
  vnp::dispatch::DedicatedQueue queue("com.quorvel.test.perform");
  auto onQueue = runTask(vn::perform(queue, [queue] { return queue.isCurrent(); }));
  EXPECT_TRUE(onQueue);
  // The exception is thrown on the queue but has to come out of the await, and so out of runTask.
  EXPECT_THROW(runTask(vn::perform(queue, []() -> int { throw std::runtime_error("no"); })), std::runtime_error);
  // Move-only work and results are fine.
  auto moved = runTask(vn::perform(queue, [p = std::make_unique<int>(7)]() mutable { return std::move(p); }));
  EXPECT_EQ(*moved, 7);
}

// Sleeps on the inner strand and notes whether the cancellation reached it there.
Task<int> sleepNoting(Strand strand, std::shared_ptr<vn::AsyncEvent<void>> started,
                      std::atomic<bool>* cancelledOnStrand) {
  // Tells the test that the coroutine is already running on the inner strand, so the cancel that
  // follows has to be forwarded there.
  started->happen();
  // The catch block runs wherever the cancellation resumes the coroutine, and
  // running_in_this_thread tells whether that is the inner strand. target gives a null pointer for
  // any other executor type, so this relies on Strand wrapping exactly this asio strand.
  try {
    co_await vn::sleepFor(600.0);
  } catch (...) {
    *cancelledOnStrand =
        strand.executor().target<asio::strand<asio::io_context::executor_type>>()->running_in_this_thread();
    // Without the rethrow the outer task would end with 0 instead of the cancellation error.
    throw;
  }
  co_return 0;
}

Task<int> callOn(Strand inner, std::shared_ptr<vn::AsyncEvent<void>> started, std::atomic<bool>* cancelledOnStrand) {
  co_return co_await vn::runOn(inner, sleepNoting(inner, started, cancelledOnStrand));
}

TEST(TaskTests, RunOnForwardsCancellationToTheOtherStrand) {
  Strand inner;
  std::atomic<bool> cancelledOnStrand{false};
  auto started = std::make_shared<vn::AsyncEvent<void>>();
  auto outer = vn::spawn(Strand(), callOn(inner, started, &cancelledOnStrand));
  runTask(started->wait());
  outer.cancel();
  std::exception_ptr error;
  runTask(awaitCancelled(outer, &error));
  EXPECT_TRUE(vn::isCancellation(error));
  EXPECT_TRUE(cancelledOnStrand);
}

// An actor whose method body is a static coroutine that owns a shared_ptr to the object, so the
// counter outlives a call even if the caller lets go of it. Because of shared_from_this it must be
// held by a shared_ptr.
class Counter : public vn::Actor, public std::enable_shared_from_this<Counter> {
 public:
  Task<int> increment() { return isolated(incrementOn(shared_from_this())); }

 private:
  static Task<int> incrementOn(std::shared_ptr<Counter> self) {
    auto strand = self->strand().executor().target<asio::strand<asio::io_context::executor_type>>();
    if (!strand->running_in_this_thread()) self->offStrand_ = true;
    // Gives up the strand in the middle of a call so that other callers can get in. The increment
    // after it has no suspension inside, so none is lost.
    co_await vn::sleepFor(0.0);
    co_return ++self->value_;
  }

 public:
  bool offStrand_ = false;

 private:
  int value_ = 0;
};

Task<int> incrementMany(std::shared_ptr<Counter> counter, int times) {
  int last = 0;
  for (int i = 0; i < times; ++i) last = co_await counter->increment();
  co_return last;
}

TEST(TaskTests, ActorMethodsRunOneAtATime) {
  auto counter = std::make_shared<Counter>();
  std::vector<vn::TaskHandle<int>> callers;
  for (int i = 0; i < 4; ++i) callers.push_back(vn::spawn(Strand(), incrementMany(counter, 25)));
  for (auto& caller : callers) runTask(caller.finished());
  // Four callers with 25 calls each make 100, so this call gives 101; a lost increment would give
  // less.
  EXPECT_EQ(runTask(counter->increment()), 101);
  EXPECT_FALSE(counter->offStrand_);
}

Task<int> valueAfterSleep(std::shared_ptr<vn::AsyncEvent<void>> started) {
  // Signals before the sleep, so that the test's cancel comes after the shielded operation has
  // begun.
  started->happen();
  co_await vn::sleepFor(0.05);
  co_return 3;
}

// Cancelled while shielded: still gets the value, then the next co_await throws.
Task<int> shieldedThenSleep(std::shared_ptr<vn::AsyncEvent<void>> started, std::shared_ptr<std::atomic<int>> got) {
  int value = co_await vn::ignoringCancellation(valueAfterSleep(started));
  *got = value;
  co_await vn::sleepFor(600.0);
  co_return value;
}

TEST(TaskTests, IgnoringCancellationFinishesTheOperationThenCancellationResumes) {
  auto started = std::make_shared<vn::AsyncEvent<void>>();
  auto got = std::make_shared<std::atomic<int>>(0);
  auto task = vn::spawn(Strand(), shieldedThenSleep(started, got));
  runTask(started->wait());
  task.cancel();
  std::exception_ptr error;
  try {
    runTask(task.value());
  } catch (...) {
    error = std::current_exception();
  }
  // 3 was stored before the second sleep. The task itself ends with the cancellation, as that
  // sleep throws before co_return is reached.
  EXPECT_EQ(*got, 3);
  EXPECT_TRUE(vn::isCancellation(error));
}

}  // namespace
