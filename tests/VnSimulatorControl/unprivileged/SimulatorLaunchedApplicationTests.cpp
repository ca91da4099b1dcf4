// Launched applications watched and killed through real host processes (unprivileged, so a kill
// of a process that is not ours fails as it should).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Async/WithTimeout.h"
#include "VnControlCore/Processes/ProcessTerminator.h"
#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchedApplication.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::runTask;

// Watches and ends launched applications, using real shell children in place of simulator
// processes. A test starts a child, wraps its pid in a launched application, then waits for it or
// terminates it and checks the description, the outputs or the number of kills logged. Children
// are left unreaped until the end of the test, when whatever is still listed is killed and reaped.
// A test that reaps a child itself must therefore take it off the list.
struct LaunchedApplicationTests : ::testing::Test {
  void SetUp() override { vn::testing::serveMainQueue(); }
  void TearDown() override {
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // A host child that the test reaps at its end, as a simulator's runtime reaps an application.
  pid_t start(const std::string& script) {
    pid_t pid = HostSubprocess::spawn("/bin/sh", {"-c", script}, {}, std::nullopt, std::nullopt, std::nullopt);
    children.push_back(pid);
    return pid;
  }
  std::shared_ptr<SimulatorLaunchedApplication> watch(pid_t pid,
                                                      std::vector<std::shared_ptr<FileBackedOutput>> outputs = {}) {
    ApplicationLaunchConfiguration configuration;
    configuration.bundleID = "com.example.app";
    return SimulatorLaunchedApplication::make(logger, configuration, std::move(outputs), pid);
  }
  std::size_t kills() const {
    auto messages = logger->messages();
    // Attempts are counted from log messages that begin with "Killing ", so a kill that fails
    // counts too.
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
      return message.rfind("Killing ", 0) == 0;
    }));
  }

  std::shared_ptr<vn::testing::RecordingLogger> logger = std::make_shared<vn::testing::RecordingLogger>();
  std::vector<pid_t> children;
};

TEST_F(LaunchedApplicationTests, AnApplicationThatExitsWhileNobodyWaitsCountsAsTerminated) {
  const pid_t pid = start("exit 3");
  auto application = watch(pid);
  // Exited, left for the test to reap.
  ASSERT_TRUE(vn::testing::eventually([pid] {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped later. With WNOHANG the call also returns 0 when
    // nothing has exited yet, leaving si_pid at 0, so the pid has to be compared as well.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }));
  runTask(application->waitForTermination());
  EXPECT_EQ(application->description(), "Application Operation App Launch com.example.app ((null)) | pid " +
                                            std::to_string(application->processIdentifier()) + " | Exited true");
  // Already exited: nothing to kill.
  runTask(application->terminate());
  EXPECT_EQ(kills(), 0u);
}

TEST_F(LaunchedApplicationTests, AProcessGoneBeforeTheWatchStartsCountsAsExited) {
  const pid_t pid = start("exit 0");
  ::waitpid(pid, nullptr, 0);
  // The child has been reaped above and its pid may be given to another process, so it must not be
  // signalled when the test ends.
  children.clear();
  auto application = watch(pid);
  // A watch that missed the exit waits for good: bounded, it fails here with a message.
  const PollDeadline watching{10, "the watch to count a process gone before it started"};
  EXPECT_NO_THROW(runTask(withTimeout<void>(
      watching.timeout, [watching] { return std::make_exception_ptr(PollTimeoutError(watching)); },
      application->waitForTermination())));
}

TEST_F(LaunchedApplicationTests, ConcurrentTerminationsKillOnceAndWaitingAfterwardsFailsWithCancellation) {
  // With exec, sleep takes the shell's place, so the pid being watched is that of the sleeping
  // process itself.
  auto application = watch(start("exec /bin/sleep 60"));
  // Both terminations are started before either is awaited, so the second has to join the first
  // instead of killing again.
  auto first = spawn(Strand(), application->terminate());
  auto second = spawn(Strand(), application->terminate());
  runTask(first.value());
  runTask(second.value());
  EXPECT_EQ(kills(), 1u);
  EXPECT_THROW(runTask(application->waitForTermination()), asio::system_error);
}

TEST_F(LaunchedApplicationTests, AFailedKillIsReportedAndTheNextTerminationTriesAgain) {
  if (::geteuid() == 0) GTEST_SKIP() << "needs an unprivileged user";
  // Process 1 belongs to root, so an unprivileged kill is refused and the process goes on running.
  auto application = watch(1);
  EXPECT_THROW(runTask(application->terminate()), ProcessTerminatorError);
  // The compared ending, " Exited false", is 13 characters long with its leading space.
  EXPECT_EQ(application->description().substr(application->description().size() - 13), " Exited false");
  EXPECT_THROW(runTask(application->terminate()), ProcessTerminatorError);
  // Two attempts are logged, so a failed termination is not remembered as the final answer.
  EXPECT_EQ(kills(), 2u);
}

// Keeps the order in which outputs reached their end.
struct OrderedEnd final : DataConsumer {
  // Both consumers append to the same list, so it records which output ended first.
  OrderedEnd(std::shared_ptr<std::vector<int>> order, int name) : order(std::move(order)), name(name) {}
  void consumeData(ByteView) override {}
  void consumeEndOfFile() override { order->push_back(name); }
  std::shared_ptr<std::vector<int>> order;
  int name;
};

TEST_F(LaunchedApplicationTests, OutputsAreFinishedInOrderBeforeTheEndIsReported) {
  auto order = std::make_shared<std::vector<int>>();
  auto first = FileBackedOutput::fifo(std::make_shared<OrderedEnd>(order, 1));
  auto second = FileBackedOutput::fifo(std::make_shared<OrderedEnd>(order, 2));
  auto application =
      watch(start("echo one > '" + first->path() + "'; echo two > '" + second->path() + "'"), {first, second});
  runTask(application->waitForTermination());
  // The list is read as soon as the wait returns, so both outputs must have reached their end by
  // then, in the order they were passed in.
  EXPECT_EQ(*order, (std::vector<int>{1, 2}));
}

}  // namespace
