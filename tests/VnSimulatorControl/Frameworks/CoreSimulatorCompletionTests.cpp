#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/Frameworks/CoreSimulatorCompletion.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using vn::testing::thrown;
using vn::testing::thrownError;

TEST(CoreSimulatorCompletionTests, PassesTheCompletionsErrorThroughUnchanged) {
  EXPECT_NO_THROW(runTask(awaitCoreSimulatorCompletion([](CoreSimulatorCompletionHandler done) { done(nullptr); })));
  {
    auto error = thrown<vnp::fnd::Error>([&] {
      runTask(
          awaitCoreSimulatorCompletion([](CoreSimulatorCompletionHandler done) { done(vn::testing::simError(164)); }));
    });
    EXPECT_EQ(error.domain(), vnp::cs::kSimErrorDomain);
    EXPECT_EQ(error.code(), 164);
  }
}

TEST(CoreSimulatorCompletionTests, ASecondCallOfTheCompletionIsIgnored) {
  // The first call decides, whichever way; the second, from another thread, changes nothing.
  for (bool failFirst : {false, true}) {
    std::thread caller;
    auto outcome = thrownError([&] {
      runTask(awaitCoreSimulatorCompletion([&caller, failFirst](CoreSimulatorCompletionHandler done) {
        caller = std::thread([done, failFirst] {
          done(failFirst ? vn::testing::simError(1) : nullptr);
          done(failFirst ? nullptr : vn::testing::simError(2));
        });
      }));
    });
    caller.join();
    if (failFirst) {
      EXPECT_EQ(thrown<vnp::fnd::Error>([&] { std::rethrow_exception(outcome); }).code(), 1);
    } else {
      EXPECT_EQ(outcome, nullptr) << errorText(outcome);
    }
  }
}

TEST(CoreSimulatorCompletionTests, AWaitWithADeadlineEndsWhenNoCompletionComes) {
  CoreSimulatorCompletionHandler kept;
  {
    auto error = thrown<PollTimeoutError>([&] {
      runTask(awaitCoreSimulatorCompletion([&kept](CoreSimulatorCompletionHandler done) { kept = done; },
                                           PollDeadline{0.2, "the boot"}));
    });
    EXPECT_STREQ(error.what(), "Timed out after 0.2 seconds waiting for the boot");
  }
  kept(nullptr);  // a late completion is harmless
}

struct Kept {
  CoreSimulatorCompletionHandler completion;
  std::atomic<bool> ready = false;
};

Task<int> cancelledDuringCompletion(std::shared_ptr<Kept> kept) {
  co_await awaitCoreSimulatorCompletion([kept](CoreSimulatorCompletionHandler done) {
    kept->completion = done;
    kept->ready = true;
  });
  co_return 1;
}

Task<void> nothing() { co_return; }

TEST(CoreSimulatorCompletionTests, CancellationDoesNotEndTheWait) {
  auto kept = std::make_shared<Kept>();
  Strand strand;
  TaskHandle<int> task = spawn(strand, cancelledDuringCompletion(kept));
  while (!kept->ready) std::this_thread::yield();
  task.cancel();
  // The strand runs in order: once these have run, the cancellation has reached the wait and
  // anything it resumed has run too, so a wait that gave way to it has let go of the completion.
  runTask(nothing(), strand);
  runTask(nothing(), strand);
  EXPECT_FALSE(task.isFinished());
  // The completion's own outcome, not the cancellation, ends the task.
  kept->completion(vn::testing::simError(7));
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { runTask(task.value()); }).code(), 7);
}

}  // namespace
