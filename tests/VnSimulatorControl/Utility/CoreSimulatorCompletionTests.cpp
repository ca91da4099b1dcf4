/*
 * Covers the wait that turns a completion handler into a task: the start function receives the
 * handler, and the task resumes when the handler is called. Errors pass through, the first call
 * decides, a deadline may end the wait, and cancellation doesn't.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Utility/CoreSimulatorCompletion.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::runTask;

TEST(CoreSimulatorCompletionTests, PassesTheCompletionsErrorThroughUnchanged) {
  EXPECT_NO_THROW(runTask(awaitCoreSimulatorCompletion([](CoreSimulatorCompletionHandler done) { done(nullptr); })));
  try {
    runTask(
        awaitCoreSimulatorCompletion([](CoreSimulatorCompletionHandler done) { done(vn::testing::simError(164)); }));
    FAIL();
  } catch (const vnp::fnd::Error& error) {
    EXPECT_EQ(error.domain(), vnp::cs::kSimErrorDomain);
    EXPECT_EQ(error.code(), 164);
  }
}

TEST(CoreSimulatorCompletionTests, ASecondCallOfTheCompletionIsIgnored) {
  // The first call decides; the second, from another thread, must not resume the task again.
  runTask(awaitCoreSimulatorCompletion([](CoreSimulatorCompletionHandler done) {
    // The handler is copied into the thread, since the start function returns before the thread
    // need have run.
    std::thread([done] {
      done(nullptr);
      done(vn::testing::simError(1));
    }).detach();
  }));
}

TEST(CoreSimulatorCompletionTests, AWaitWithADeadlineEndsWhenNoCompletionComes) {
  // Declared outside the wait so that the handler can still be called after the deadline has ended
  // it.
  CoreSimulatorCompletionHandler kept;
  try {
    runTask(awaitCoreSimulatorCompletion([&kept](CoreSimulatorCompletionHandler done) { kept = done; },
                                         PollDeadline{0.2, "the boot"}));
    FAIL();
  } catch (const PollTimeoutError& error) {
    EXPECT_STREQ(error.what(), "Timed out after 0.2 seconds waiting for the boot");
  }
  kept(nullptr);  // a late completion is harmless
}

struct Kept {
  CoreSimulatorCompletionHandler completion;
  // Set after completion is stored, so a thread that sees true can read the handler without a
  // race.
  std::atomic<bool> ready = false;
};

Task<int> cancelledDuringCompletion(std::shared_ptr<Kept> kept) {
  co_await awaitCoreSimulatorCompletion([kept](CoreSimulatorCompletionHandler done) {
    kept->completion = done;
    kept->ready = true;
  });
  co_return 1;
}

TEST(CoreSimulatorCompletionTests, CancellationDoesNotEndTheWait) {
  auto kept = std::make_shared<Kept>();
  Strand strand;
  TaskHandle<int> task = spawn(strand, cancelledDuringCompletion(kept));
  while (!kept->ready) std::this_thread::yield();
  task.cancel();
  // Gives a cancellation time to end the wait wrongly; without the pause the next check could pass
  // too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(task.isFinished());
  kept->completion(nullptr);
  // The cancelled task still returns its normal value once the completion comes.
  EXPECT_EQ(runTask(task.value()), 1);
}

}  // namespace
