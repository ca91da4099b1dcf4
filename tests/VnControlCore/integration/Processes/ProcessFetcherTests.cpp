/*
 * Checks what ProcessFetcher reports against real sleeping children whose state the tests control.
 * A test starts a child, brings it into a known state by a signal, by reaping it or by attaching a
 * debugger, and compares the answers with that state. These changes are asynchronous, so the tests
 * wait with waitpid, a pipe or polling before they ask; without that an answer could describe the
 * state before the change.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::ProcessFetcher;
using vn::testing::thrown;

// A sleeping child, killed and reaped when the test ends.
class Sleeper : public vn::testing::ChildProcess {
 public:
  // The 600 seconds are far longer than the tests need, so a child does not end by itself while it
  // is being looked at.
  explicit Sleeper(const std::string& executable = "/bin/sleep", vn::Subprocess::EnvironmentMap environment = {})
      : ChildProcess(executable, {"600"}, environment) {}
};

TEST(ProcessFetcherTests, ReadsTheLaunchOfARunningChild) {
  Sleeper sleeper("/bin/sleep", {{"A", "1"}, {"EQUALS", "x=y=z"}, {"Z", "last"}});
  // Without this wait the child could be read before it has become /bin/sleep.
  ASSERT_TRUE(sleeper.waitUntilRunning("/bin/sleep"));
  ProcessFetcher fetcher;
  auto info = fetcher.processInfo(sleeper.pid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->processIdentifier, sleeper.pid());
  // The launch path has its symbolic links resolved, while the first argument below stays as it
  // was given. Where /bin is a link, the two differ.
  EXPECT_EQ(info->launchPath, std::filesystem::canonical("/bin/sleep").string());
  EXPECT_EQ(info->arguments, (std::vector<std::string>{"/bin/sleep", "600"}));
  // "EQUALS=x=y=z" is split at its first equals sign only; the others belong to the value.
  EXPECT_EQ(info->environment, (std::map<std::string, std::string>{{"A", "1"}, {"EQUALS", "x=y=z"}, {"Z", "last"}}));
}

TEST(ProcessFetcherTests, AProcessThatIsGoneIsAbsentAndItsStateUnavailable) {
  Sleeper sleeper;
  const pid_t pid = sleeper.pid();
  // Killing alone would not do: a dead child keeps its entry in the process table until its parent
  // has waited for it.
  sleeper.reap();
  ProcessFetcher fetcher;
  EXPECT_FALSE(fetcher.processInfo(pid));
  {
    auto error = thrown<vn::ProcessFetcherError>([&] { fetcher.isProcessRunning(pid); });
    EXPECT_EQ(error.description(), "Failed fetching process info for (pid " + std::to_string(pid) + ")");
  }
  EXPECT_THROW(fetcher.isProcessStopped(pid), vn::ProcessFetcherError);
  EXPECT_THROW(fetcher.isDebuggerAttached(pid), vn::ProcessFetcherError);
  EXPECT_THROW(vn::testing::runTask(ProcessFetcher::waitForStopSignal(pid)), vn::ProcessFetcherError);
}

TEST(ProcessFetcherTests, FindsProcessesByNameOneCharacterNamesAndLongNamesIncluded) {
  vn::testing::ScratchDirectory scratch("vn-processes");
  const std::filesystem::path directory = scratch.path();
  // Other runs of this test may be alive at the same time: the long name is made unique, and a
  // one-character name cannot be, so processes of that name are only ours when they are here.
  const auto shortName = directory / "z";
  // sizeof counts the terminating zero, so 14 - 1 = 13 characters are dropped, and a directory
  // named "vn-processes-Ab12" leaves "Ab12".
  const std::string unique = directory.filename().string().substr(sizeof("vn-processes-") - 1);
  // Linux keeps only the first 15 characters of a process's command name, so a search that
  // compared that alone could not match this one.
  const auto longName = directory / ("name-longer-than-fifteen-" + unique);
  std::filesystem::copy_file("/bin/sleep", shortName);
  std::filesystem::copy_file("/bin/sleep", longName);
  Sleeper one(shortName);
  Sleeper other(longName);
  ProcessFetcher fetcher;
  // Launch paths come with links resolved, so the directory has to be resolved too before their
  // parents are compared with it.
  const auto ours = std::filesystem::canonical(directory);

  // Polls for up to 10 seconds, as the children may not have started their executables yet.
  // Polling ends with the first round that finds one, so no pid is collected twice. Processes of
  // the same name from other directories are passed over.
  auto pidsNamed = [&](const std::string& name) {
    std::vector<std::int32_t> pids;
    vn::testing::eventually(
        [&] {
          for (const auto& info : fetcher.processes(name)) {
            const std::filesystem::path launchPath(info.launchPath);
            EXPECT_EQ(launchPath.filename(), name);
            if (launchPath.parent_path() == ours) pids.push_back(info.processIdentifier);
          }
          return !pids.empty();
        },
        std::chrono::seconds(10));
    return pids;
  };
  EXPECT_EQ(pidsNamed("z"), std::vector<std::int32_t>{one.pid()});
  EXPECT_EQ(pidsNamed(longName.filename().string()), std::vector<std::int32_t>{other.pid()});
  EXPECT_TRUE(fetcher.processes("no-process-has-this-name").empty());
}

TEST(ProcessFetcherTests, TellsStoppedFromRunning) {
  Sleeper sleeper;
  ProcessFetcher fetcher;
  EXPECT_TRUE(fetcher.isProcessRunning(sleeper.pid()));

  kill(sleeper.pid(), SIGSTOP);
  vn::testing::runTask(ProcessFetcher::waitForStopSignal(sleeper.pid()));
  int status = 0;
  // waitpid reports a stopped child only with WUNTRACED and a resumed one only with WCONTINUED.
  // Each call blocks until the change has happened, so the questions after it cannot meet the
  // earlier state.
  ASSERT_EQ(waitpid(sleeper.pid(), &status, WUNTRACED), sleeper.pid());
  EXPECT_TRUE(fetcher.isProcessStopped(sleeper.pid()));
  EXPECT_FALSE(fetcher.isProcessRunning(sleeper.pid()));

  kill(sleeper.pid(), SIGCONT);
  ASSERT_EQ(waitpid(sleeper.pid(), &status, WCONTINUED), sleeper.pid());
  EXPECT_TRUE(fetcher.isProcessRunning(sleeper.pid()));
  EXPECT_FALSE(fetcher.isProcessStopped(sleeper.pid()));
  EXPECT_FALSE(fetcher.isDebuggerAttached(sleeper.pid()));
}

TEST(ProcessFetcherTests, SeesADebuggerThatAttached) {
  Sleeper sleeper;
  // Through ready the debugger tells whether it attached; release keeps it alive until the test
  // closes the writing end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // A debugger other than the parent attaches, says so, and waits to be released.
  pid_t debugger = fork();
  if (debugger == 0) {
    // If the debugger kept its own copy of this writing end, its read below would never see the
    // end of the pipe.
    close(release[1]);
    close(ready[0]);
    char byte = ptrace(PTRACE_SEIZE, sleeper.pid(), nullptr, nullptr) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // Leaves at once, without running the exit handlers or flushing the buffers copied from the
    // test program.
    _exit(0);
  }
  // With this copy closed, a debugger that dies before it writes makes the read below return 0
  // instead of blocking.
  close(ready[1]);
  close(release[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  ProcessFetcher fetcher;
  EXPECT_TRUE(fetcher.isDebuggerAttached(sleeper.pid()));
  // Seized, not stopped: attached and running is what the wait looks for.
  vn::testing::runTask(ProcessFetcher::waitForDebuggerToAttachAndContinue(sleeper.pid()));

  // Closing the last writing end releases the debugger. Its exit detaches the child, and waiting
  // for that exit makes sure this has happened before the last check.
  close(release[1]);
  waitpid(debugger, nullptr, 0);
  close(ready[0]);
  EXPECT_FALSE(fetcher.isDebuggerAttached(sleeper.pid()));
}

}  // namespace

namespace {

TEST(ProcessFetcherSampleTests, SamplesTheStacksOfAProcess) {
  vn::testing::ChildProcess sleeper("/bin/sleep", {"600"});
  ASSERT_TRUE(sleeper.waitUntilRunning("/bin/sleep"));
  const auto report = vn::testing::runTask(ProcessFetcher::sampleStackshot(sleeper.pid()));
  EXPECT_TRUE(report.starts_with("Sampling process " + std::to_string(sleeper.pid()))) << report;
  EXPECT_NE(report.find("sleep"), std::string::npos) << report;

  // The sampler refuses; its report still comes back rather than an error.
  const pid_t gone = sleeper.pid();
  sleeper.reap();
  EXPECT_NO_THROW(vn::testing::runTask(ProcessFetcher::sampleStackshot(gone)));
}

}  // namespace
