/*
 * Checks how ProcessTerminator signals a child, waits for it to go, turns to SIGKILL and refuses
 * bad requests. Most tests build one with terminator(), whose short timeout keeps the waiting
 * tests quick and whose logger writes into a Recorded buffer. The whole log is then compared,
 * which fixes the order of the steps, and waitpid or reap tells what became of the child. A child
 * that ignores SIGTERM separates sending a signal from ending a process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Processes/ProcessTerminator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::ProcessTerminator;
using vn::ProcessTerminatorError;
using vn::testing::ChildProcess;
using vn::testing::runTask;
using vn::testing::thrown;

struct Recorded {
  // Members are initialised in the order they are declared, so lines has to stay first: the logger
  // is built around that same buffer.
  std::shared_ptr<vn::AccumulatingBuffer> lines = std::make_shared<vn::AccumulatingBuffer>();
  vn::Logger logger = std::make_shared<vn::ConsumerLogger>(lines);
};

// A stubborn child is waited for this long: the production time only makes the wait longer.
constexpr double kDisappearanceTimeout = 1;

// The options go in as raw bits, so a test can combine several in one number.
ProcessTerminator terminator(std::int32_t signo, unsigned options, const Recorded& recorded) {
  return ProcessTerminator({signo, {options}, kDisappearanceTimeout}, std::make_shared<vn::ProcessFetcher>(),
                           vn::Strand(), recorded.logger);
}

// A child that ignores SIGTERM: the ignored disposition survives the exec.
std::unique_ptr<ChildProcess> stubbornChild() {
  auto child =
      std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", "trap '' TERM; exec /bin/sleep 600"});
  // exec keeps the pid, so the child's pid is now that of the sleep. Seeing /bin/sleep also proves
  // that the trap was set, as the shell runs it first; a SIGTERM sent earlier could still end the
  // shell.
  EXPECT_TRUE(child->waitUntilRunning("/bin/sleep"));
  return child;
}

// With WNOHANG, waitpid returns 0 for a child that has not ended. For one that has, it returns the
// pid and reaps it, so its status is gone for a later wait.
bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(ProcessTerminatorTests, DefaultConfigurationKillsAndWatchesTheProcessGo) {
  ChildProcess child("/bin/sleep", {"600"});
  ASSERT_TRUE(child.waitUntilRunning("/bin/sleep"));
  Recorded recorded;
  const auto pid = std::to_string(child.pid());
  runTask(ProcessTerminator(ProcessTerminator::Configuration::defaultConfiguration(),
                            std::make_shared<vn::ProcessFetcher>(), vn::Strand(), recorded.logger)
              .terminate(child.pid()));
  // The empty last entry is what follows the final line break.
  EXPECT_EQ(recorded.lines->lines(),
            (std::vector<std::string>{"Killing " + pid, "Waiting on " + pid + " to disappear from the process table",
                                      "Process " + pid + " terminated", ""}));
  // The status is collected only after terminate has returned, so a killed child that its parent
  // has not yet waited for has to count as gone.
  const int status = child.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ProcessTerminatorTests, RefusesWhatItMustNotSignal) {
  ChildProcess gone("/bin/sleep", {"600"});
  const pid_t reaped = gone.pid();
  gone.reap();
  struct Case {
    std::int32_t signo;
    std::int32_t pid;
    std::string text;
  };
  // To kill(), 0 means the caller's whole process group and -1 every process it may signal, so
  // neither may get that far. Signals 0 and 32 lie just outside the accepted range, and they are
  // paired with a pid that exists so that the number alone is at fault.
  const Case cases[] = {
      {9, reaped, "Could not find that process " + std::to_string(reaped) + " exists"},
      {9, 0, "Refusing to signal process identifier 0: it does not name a single process"},
      {9, -1, "Refusing to signal process identifier -1: it does not name a single process"},
      {0, 1, "Refusing to send signal 0: signal numbers run from 1 to 31"},
      {32, 1, "Refusing to send signal 32: signal numbers run from 1 to 31"},
  };
  for (const auto& c : cases) {
    Recorded recorded;
    {
      auto error = thrown<ProcessTerminatorError>([&] { runTask(terminator(c.signo, 28, recorded).terminate(c.pid)); });
      EXPECT_EQ(error.description(), c.text);
    }
    EXPECT_TRUE(recorded.lines->data().empty()) << "nothing is signalled before refusing";
  }
}

TEST(ProcessTerminatorTests, WithoutOptionsSignalsOnceAndReturns) {
  auto child = stubbornChild();
  Recorded recorded;
  runTask(terminator(SIGTERM, 0, recorded).terminate(child->pid()));
  // "Killed" says only that the signal was sent: without options nothing is checked afterwards,
  // and this child has ignored it.
  EXPECT_EQ(recorded.lines->lines(), (std::vector<std::string>{"Killing " + std::to_string(child->pid()),
                                                               "Killed " + std::to_string(child->pid()), ""}));
  EXPECT_TRUE(alive(child->pid()));
}

TEST(ProcessTerminatorTests, TimesOutOnAProcessThatStaysWithoutBackingOff) {
  auto child = stubbornChild();
  Recorded recorded;
  {
    auto error = thrown<ProcessTerminatorError>([&] {
      runTask(terminator(SIGTERM, ProcessTerminator::Options::checkDeathAfterSignal, recorded).terminate(child->pid()));
    });
    EXPECT_EQ(error.description(),
              "Timed out waiting for " + std::to_string(child->pid()) + " to disappear from the process table");
    // std::get throws if the error holds another alternative, so this also checks its kind. It
    // carries a description of the process that stayed.
    const auto& didNotDisappear = std::get<ProcessTerminatorError::ProcessDidNotDisappear>(error.value());
    EXPECT_EQ(didNotDisappear.processInfo, "Process sleep | PID " + std::to_string(child->pid()));
  }
  EXPECT_TRUE(alive(child->pid())) << "no SIGKILL without the back-off option";
}

TEST(ProcessTerminatorTests, BacksOffToSigkillWhenTheSignalIsIgnored) {
  auto child = stubbornChild();
  Recorded recorded;
  runTask(terminator(SIGTERM, 24, recorded).terminate(child->pid()));
  const auto pid = std::to_string(child->pid());
  // The first wait runs into the timeout of one second. The second attempt goes through the same
  // steps, which is why "Killing" and "Waiting on" appear twice, and only then is the process
  // reported as terminated.
  EXPECT_EQ(recorded.lines->lines(),
            (std::vector<std::string>{"Killing " + pid, "Waiting on " + pid + " to disappear from the process table",
                                      "Backing off kill of " + pid + " to SIGKILL", "Killing " + pid,
                                      "Waiting on " + pid + " to disappear from the process table",
                                      "Process " + pid + " terminated", ""}));
  const int status = child->reap();
  // SIGTERM is ignored by this child, so dying of SIGKILL shows that the second signal ended it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
