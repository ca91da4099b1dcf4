/*
 * Runs real child processes through Task and checks their output, exit status, way of ending and
 * launch errors. A task is configured first, then launched once; after that the test drains its
 * pipes, waits for the exit and only then reads the termination reason and status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/Task.h"

namespace {

using vnp::fnd::Pipe;
using vnp::fnd::Task;

TEST(Task, RunsWithPipesAndReportsItsEnd) {
  auto output = Pipe::create();
  auto errors = Pipe::create();
  ASSERT_TRUE(output && errors);
  std::promise<int> ended;
  auto task = Task::create();
  task->setExecutablePath("/bin/sh");
  // Each setting shows in the result: GREETING comes from the environment, pwd from the current
  // directory, "oops" goes to the error pipe and 3 is the exit status. printf adds no newline,
  // echo does.
  task->setArguments({"-c", "printf \"$GREETING $(pwd)\"; echo oops >&2; exit 3"});
  task->setEnvironment(std::map<std::string, std::string>{{"GREETING", "hello"}});
  task->setCurrentDirectoryPath("/tmp");
  task->setStandardOutput(output);
  task->setStandardError(errors);
  task->setTerminationHandler([&](const Task& finished) { ended.set_value(finished.terminationStatus()); });
  vnp::fnd::ErrorRef error;
  ASSERT_TRUE(task->launch(&error)) << error->description();
  EXPECT_GT(task->processIdentifier(), 0);

  // Reading ends only when no write end of the pipe is open any more, the parent's included.
  // Draining one pipe after the other works because the child writes just a few bytes; a child
  // filling the error pipe meanwhile would block both sides.
  EXPECT_EQ(output->readDataToEndOfFile(), "hello /tmp");
  EXPECT_EQ(errors->readDataToEndOfFile(), "oops\n");
  auto status = ended.get_future();
  ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(status.get(), 3);
  task->waitUntilExit();
  EXPECT_FALSE(task->isRunning());
  EXPECT_EQ(task->terminationReason(), Task::TerminationReason::exit);
}

TEST(Task, TerminateEndsTheChildBySignal) {
  auto task = Task::create();
  task->setExecutablePath("/bin/sleep");
  task->setArguments({"600"});
  ASSERT_TRUE(task->launch());
  EXPECT_TRUE(task->isRunning());
  task->terminate();
  task->waitUntilExit();
  EXPECT_EQ(task->terminationReason(), Task::TerminationReason::uncaughtSignal);
  // For a child ended by a signal the status holds the signal's number, not an exit code.
  EXPECT_EQ(task->terminationStatus(), SIGTERM);
  task->terminate();  // harmless once reaped
}

TEST(Task, PlatformToolsRunFromThePlatformRoot) {
  vn::testing::ScopedEnvironment root("VNSIM_PLATFORM_ROOT", nullptr);
  auto output = Pipe::create();
  auto task = Task::create();
  task->setExecutablePath("/usr/bin/xcode-select");
  task->setArguments({"--print-path"});
  task->setStandardOutput(output);
  ASSERT_TRUE(task->launch());
  // Only the end is compared, because the part before it depends on where the platform root lies.
  EXPECT_TRUE(output->readDataToEndOfFile().ends_with("/Applications/Xcode.app/Contents/Developer\n"));
  task->waitUntilExit();
  EXPECT_EQ(task->terminationStatus(), 0);
}

TEST(Task, LaunchFailuresAreErrors) {
  vn::testing::ScratchDirectory scratch;
  const auto plain = scratch.write("plain", "not a program");
  // A path that does not exist and a file that exists but is no program fail with different error
  // domains, so callers can tell them apart.
  struct Case {
    std::string path;
    const char* domain;
  } cases[] = {{scratch / "missing", "NSCocoaErrorDomain"}, {plain, "NSPOSIXErrorDomain"}};
  for (const auto& c : cases) {
    auto task = Task::create();
    task->setExecutablePath(c.path);
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(task->launch(&error)) << c.path;
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->domain(), c.domain) << c.path;
    EXPECT_FALSE(task->isRunning());
  }
  auto once = Task::create();
  once->setExecutablePath("/bin/true");
  ASSERT_TRUE(once->launch());
  // A task can be launched only once, even if its first child has already ended.
  EXPECT_FALSE(once->launch());
  once->waitUntilExit();
}

}  // namespace
