// The check every test program runs after each test: a test that leaves a process running fails,
// naming it, and the process is killed; one that ends within the grace is not held against it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/LeftoverProcesses.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

pid_t orphanRunning(const char* seconds) {
  const std::string command = std::string("/bin/sleep ") + seconds + " </dev/null >/dev/null 2>&1 & echo $!";
  FILE* shell = ::popen(command.c_str(), "r");
  if (shell == nullptr) return -1;
  int pid = -1;
  if (std::fscanf(shell, "%d", &pid) != 1) pid = -1;
  ::pclose(shell);
  return pid;
}

// Run by the test below in a program of its own.
TEST(LeftoverProcessCheck, DISABLED_LeavesProcessesBehind) {
  // A child with an environment of its own, which only its parentage ties to this program...
  pid_t child = -1;
  char sleep[] = "/bin/sleep";
  char duration[] = "300";
  char* arguments[] = {sleep, duration, nullptr};
  char* environment[] = {nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep, nullptr, nullptr, arguments, environment), 0);
  // ...an orphan, which only the environment it inherited ties to it, and one that ends on its own
  // within the grace (the program runs with a short one, below).
  const pid_t orphan = orphanRunning("300");
  const pid_t brief = orphanRunning("1");
  ASSERT_GT(orphan, 0);
  ASSERT_GT(brief, 0);
  std::printf("planted %d %d %d\n", child, orphan, brief);
}

TEST(LeftoverProcessCheck, ATestLeavingProcessesRunningFailsNamingEachAndTheyAreKilled) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // Two seconds longer than the brief process lives, instead of the grace kept for a loaded machine.
  const vn::testing::ScopedEnvironment grace(vn::testing::LeftoverProcesses::kGraceVariable, "3000");
  const auto run = vn::testing::runCommand(
      {self.string(), "--gtest_filter=LeftoverProcessCheck.DISABLED_*", "--gtest_also_run_disabled_tests"},
      std::chrono::minutes(3));
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 1) << run.output;
  const auto planted = run.output.find("planted ");
  ASSERT_NE(planted, std::string::npos) << run.output;
  int child = 0, orphan = 0, brief = 0;
  std::istringstream(run.output.substr(planted + 8)) >> child >> orphan >> brief;
  ASSERT_GT(child, 0);
  ASSERT_GT(orphan, 0);
  ASSERT_GT(brief, 0);
  for (const int pid : {child, orphan}) {
    EXPECT_NE(run.output.find("left a process running (now killed): pid " + std::to_string(pid) + ", /bin/sleep 300"),
              std::string::npos)
        << pid << " not named in:\n"
        << run.output;
    const auto stillRuns = [&] {
      const auto status = vn::testing::processStatus(pid);
      return status && status->running() && status->name == "sleep";
    };
    EXPECT_TRUE(vn::testing::eventually([&] { return !stillRuns(); })) << pid << " still runs";
    if (stillRuns()) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(run.output.find("pid " + std::to_string(brief) + ","), std::string::npos)
      << "a process that ended within the grace was named:\n"
      << run.output;
}

}  // namespace
