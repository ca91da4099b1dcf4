/*
 * Checks that a task cancelled after a nested clean-up has completed still notices the
 * cancellation at its next await. Each clean-up in the table runs inside a wrapper task on a
 * strand of its own. The test waits until the clean-up reports that it is done, cancels the task,
 * and only then opens the gate that holds it. The sleep behind the gate must throw, and the
 * exception is examined.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/post.hpp>
#include <functional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/Subprocess/FileBackedOutput.h"
#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "tests/support/RunTask.h"

namespace {

using vn::Subprocess;
using vn::Task;
using vn::testing::runTask;
using Event = std::shared_ptr<vn::AsyncEvent<>>;

Subprocess sleeper() { return Subprocess{"/bin/sleep", {"600"}}; }

Task<void> terminateAChild() {
  vn::RunningSubprocess running =
      co_await vn::launch(sleeper(), std::make_shared<vn::HostSubprocessLauncher>(), Subprocess::Output<>::closed(),
                          Subprocess::Output<>::closed(), Subprocess::Input::closed(), nullptr);
  co_await running.terminate(SIGTERM, 30);
}

Task<void> runABodyBesideAChild() {
  // The body returns at once, so withRunning goes straight on to ending the sleeper, which is the
  // part this test needs.
  std::function<Task<void>(vn::RunningSubprocess)> body = [](vn::RunningSubprocess) -> Task<void> { co_return; };
  co_await vn::withRunning<void>(sleeper(), Subprocess::Output<>::closed(), Subprocess::Output<>::closed(),
                                 Subprocess::Input::closed(), 30, nullptr, body);
}

Task<void> finishAFifo() {
  // Nobody opens this FIFO for writing, so finishing it has no writer to wait for.
  auto output = vn::FileBackedOutput::fifo(std::make_shared<vn::AccumulatingBuffer>());
  co_await output->finish();
}

Task<void> reapAChild() {
  const pid_t pid = vn::HostSubprocess::spawn("/bin/true", {}, {}, std::nullopt, std::nullopt, std::nullopt);
  co_await vn::HostSubprocess::exitStatLoc(pid, nullptr, nullptr);
}

// Runs the clean-up, then is cancelled while it cannot react, then awaits something that does not
// itself watch for cancellation: only the task's own sticky cancellation can stop it there.
Task<void> cleanUpThenAwait(std::function<Task<void>()> cleanUp, Event cleanedUp, Event gate) {
  co_await cleanUp();
  cleanedUp->happen();
  // This wait has to outlast the cancellation. If it threw here, the sleep below would never be
  // reached.
  co_await gate->waitIgnoringCancellation();
  co_await vn::sleepFor(0.0);
}

TEST(CleanUpCancellationTests, ACallerCancelledAfterANestedCleanUpSeesItsCancellation) {
  const std::pair<const char*, std::function<Task<void>()>> cleanUps[] = {
      {"terminate", terminateAChild},
      {"withRunning", runABodyBesideAChild},
      {"finish of a FIFO output", finishAFifo},
      {"exit watch", reapAChild},
  };
  for (const auto& [name, cleanUp] : cleanUps) {
    SCOPED_TRACE(name);
    auto cleanedUp = std::make_shared<vn::AsyncEvent<>>();
    auto gate = std::make_shared<vn::AsyncEvent<>>();
    const vn::Strand strand;
    auto task = vn::spawn(strand, cleanUpThenAwait(cleanUp, cleanedUp, gate));
    runTask(cleanedUp->wait());
    // Both run on the task's strand in this order, once the task waits at the gate.
    task.cancel();
    asio::post(strand.executor(), [gate] { gate->happen(); });
    // Stays null when the task completes normally, which is the outcome the expectation below is
    // there to catch.
    std::exception_ptr error;
    try {
      runTask(task.value());
    } catch (...) {
      error = std::current_exception();
    }
    EXPECT_TRUE(vn::isCancellation(error)) << "the clean-up switched off the caller's cancellation";
  }
}

}  // namespace
