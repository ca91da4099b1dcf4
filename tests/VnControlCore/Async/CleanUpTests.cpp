/*
 * Checks that withCleanUp runs its clean-up after a body that returns, throws or is cancelled, and
 * which error reaches the caller. The cancellation test steers the body with two events: `started`
 * tells the test that the body is running, `release` lets it return. Shared flags carry what
 * happened inside the coroutines back to the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "VnControlCore/Async/CleanUp.h"
#include "tests/support/RunTask.h"

namespace {

using vn::Strand;
using vn::Task;
using vn::testing::runTask;
using Event = std::shared_ptr<vn::AsyncEvent<void>>;
using Flag = std::shared_ptr<std::atomic<bool>>;

// A clean-up that must sleep to its end: a cancellation reaching it would cut the sleep short.
Task<void> sleepThenMark(Flag cleanedUp) {
  co_await vn::sleepFor(0.02);
  *cleanedUp = true;
}

Task<int> returnOnceReleased(Event started, Event release) {
  started->happen();
  co_await release->waitIgnoringCancellation();
  co_return 7;
}

// The body ignores the cancellation and returns; the caller's next co_await must still see it.
Task<int> cleanUpThenSleep(Event started, Event release, Flag cleanedUp, std::shared_ptr<std::atomic<int>> got) {
  auto cleanUp = [cleanedUp](std::exception_ptr) { return sleepThenMark(cleanedUp); };
  int value = co_await vn::withCleanUp(returnOnceReleased(started, release), cleanUp);
  *got = value;
  // The pending cancellation must end this sleep. If withCleanUp had used it up, the task would
  // sleep on for ten minutes.
  co_await vn::sleepFor(600.0);
  co_return value;
}

TEST(CleanUpTests, TheCleanUpRunsToItsEndInACancelledTaskWhoseCancellationThenResumes) {
  auto started = std::make_shared<vn::AsyncEvent<void>>();
  auto release = std::make_shared<vn::AsyncEvent<void>>();
  auto cleanedUp = std::make_shared<std::atomic<bool>>(false);
  auto got = std::make_shared<std::atomic<int>>(0);
  auto task = vn::spawn(Strand(), cleanUpThenSleep(started, release, cleanedUp, got));
  // The order matters: the cancellation has to arrive while the body is running, so the test waits
  // for `started` first and releases the body only after cancelling.
  runTask(started->wait());
  task.cancel();
  release->happen();
  std::exception_ptr error;
  try {
    runTask(task.value());
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_TRUE(*cleanedUp);
  EXPECT_EQ(*got, 7);
  EXPECT_TRUE(vn::isCancellation(error));
}

// As a coroutine it throws when it is awaited, inside withCleanUp, and not where it is called.
Task<int> bodyThat(bool fails) {
  if (fails) throw std::invalid_argument("body");
  co_return 1;
}

Task<void> cleanUpThat(bool fails, std::shared_ptr<std::exception_ptr> seen, std::exception_ptr failure) {
  *seen = failure;
  if (fails) throw std::out_of_range("clean-up");
  co_return;
}

TEST(CleanUpTests, TheBodysErrorComesFirstAndReachesTheCleanUp) {
  struct Case {
    bool bodyFails, cleanUpFails;
    const char* thrown;  // null when the call returns
  };
  for (const Case& each : {Case{false, false, nullptr}, Case{true, false, "body"}, Case{false, true, "clean-up"},
                           Case{true, true, "body"}}) {
    auto seen = std::make_shared<std::exception_ptr>();
    auto cleanUp = [each, seen](std::exception_ptr failure) { return cleanUpThat(each.cleanUpFails, seen, failure); };
    std::string thrown;
    try {
      runTask(vn::withCleanUp(bodyThat(each.bodyFails), cleanUp));
    } catch (const std::exception& error) {
      thrown = error.what();
    }
    // When both fail, the caller sees "body" and the clean-up's error is dropped; "clean-up"
    // surfaces only after a body that succeeded. The clean-up gets a null pointer exactly when the
    // body did not fail.
    EXPECT_EQ(thrown, each.thrown ? each.thrown : "");
    EXPECT_EQ(*seen != nullptr, each.bodyFails);
  }
}

}  // namespace
