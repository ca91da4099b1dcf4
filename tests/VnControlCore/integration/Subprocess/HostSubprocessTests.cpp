#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/Thrown.h"

namespace {

using vn::HostSubprocess;
using vn::testing::thrown;

struct Finished {
  std::string output;
  int status = 0;
};

std::string readAll(int descriptor) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = read(descriptor, buffer, sizeof buffer)) != 0) {
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// Runs a child whose standard output is a pipe (put on `outputSlot` in this process when given)
// and collects what it prints.
Finished run(const std::string& executable, const std::vector<std::string>& arguments,
             const vn::Subprocess::EnvironmentMap& environment = {{"PATH", "/usr/bin:/bin"}},
             std::optional<int> standardInput = std::nullopt, std::optional<int> outputSlot = std::nullopt) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  int writeEnd = ends[1];
  int saved = -1;
  if (outputSlot) {
    saved = dup(*outputSlot);
    dup2(ends[1], *outputSlot);
    close(ends[1]);
    writeEnd = *outputSlot;
  }
  pid_t pid = HostSubprocess::spawn(executable, arguments, environment, standardInput, writeEnd, std::nullopt);
  if (outputSlot) {
    dup2(saved, *outputSlot);
    close(saved);
  } else {
    close(writeEnd);
  }
  Finished finished;
  finished.output = readAll(ends[0]);
  close(ends[0]);
  EXPECT_EQ(waitpid(pid, &finished.status, 0), pid);
  return finished;
}

TEST(HostSubprocessTests, PassesArgumentZeroAsTheExecutablePath) {
  auto finished = run("/bin/cat", {"/proc/self/cmdline"});
  EXPECT_EQ(finished.output, std::string("/bin/cat\0/proc/self/cmdline\0", 28));
  EXPECT_EQ(finished.status, 0);
}

TEST(HostSubprocessTests, GivesExactlyTheEnvironment) {
  EXPECT_EQ(run("/usr/bin/env", {}, {{"A", "1"}, {"B", "x=y"}}).output, "A=1\nB=x=y\n");
  EXPECT_EQ(run("/usr/bin/env", {}, {}).output, "");
}

TEST(HostSubprocessTests, ChildSeesOnlyTheGivenDescriptors) {
  // Open and not close-on-exec here, still closed in the child.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string script = "for fd in 0 2 " + std::to_string(leaked) +
                             "; do if [ -e /proc/$$/fd/$fd ]; then echo $fd open; else echo $fd closed; fi; done";
  auto finished = run("/bin/sh", {"-c", script});
  close(leaked);
  EXPECT_EQ(finished.output, "0 closed\n2 closed\n" + std::to_string(leaked) + " closed\n");
}

TEST(HostSubprocessTests, StandardDescriptorsMayAlreadySitInTheStandardSlots) {
  // Where this process runs without standard streams, new pipes take numbers 0 to 2. The input
  // must not overwrite an output that sits on descriptor 0 before it is duplicated.
  int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto finished = run("/bin/sh", {"-c", "echo through; cat"}, {}, input, 0);
  close(input);
  EXPECT_EQ(finished.output, "through\n");

  // An absent standard descriptor that is not open here either.
  int saved = dup(0);
  close(0);
  auto closed = run("/bin/sh", {"-c", "if [ -e /proc/$$/fd/0 ]; then echo open; else echo closed; fi"});
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(closed.output, "closed\n");
}

TEST(HostSubprocessTests, ResetsTheSignalMaskAndDispositions) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &before);

  // Read by the child itself: a shell changes its own mask while it waits for its children.
  auto finished = run("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});

  sigaction(SIGUSR2, &before, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  unsigned long long blockedMask = 0, ignoredMask = 0;
  ASSERT_EQ(std::sscanf(finished.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedMask, &ignoredMask), 2)
      << finished.output;
  EXPECT_EQ(blockedMask, 0u);
  // The C library keeps its two internal signals (32 and 33) ignored in every child it spawns.
  EXPECT_EQ(ignoredMask & ~0x180000000ull, 0u);
}

// This program's children, running or not yet reaped. A sanitized program has its symbolizer
// among them from its start, so a test compares the set before and after.
std::set<pid_t> children() {
  std::set<pid_t> found;
  for (const auto& process : vn::testing::processTable())
    if (process.parent == ::getpid()) found.insert(process.pid);
  return found;
}

TEST(HostSubprocessTests, DoesNotSearchThePath) {
  const std::set<pid_t> before = children();
  {
    auto error = thrown<vn::SubprocessError>([&] {
      HostSubprocess::spawn("sh", {"-c", "true"}, {{"PATH", "/bin"}}, std::nullopt, std::nullopt, std::nullopt);
    });
    EXPECT_EQ(error.description(), "Failed to launch sh: No such file or directory");
    EXPECT_EQ(std::get<vn::SubprocessError::LaunchFailed>(error.value()).errorNumber, ENOENT);
  }
  EXPECT_EQ(children(), before) << "no child may be left after a failed launch";
}

}  // namespace
