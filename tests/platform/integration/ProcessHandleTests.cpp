/*
 * Opens a handle on a forked child, ends the child through it, and checks that the handle reports
 * the exit and refuses signals once the child is reaped.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vnp/darwin/ProcessHandle.h"

namespace {

TEST(ProcessHandleTests, SignalsOnlyTheProcessItWasOpenedOn) {
  pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  auto handle = vnp::darwin::ProcessHandle::open(pid);
  ASSERT_TRUE(handle);
  pollfd waiting{handle->exitDescriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "readable before the process ended";

  EXPECT_EQ(handle->sendSignal(SIGTERM), 0);
  EXPECT_EQ(poll(&waiting, 1, 60000), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // Reaped: the identifier may belong to another process now, the handle reaches nobody.
  EXPECT_EQ(handle->sendSignal(SIGKILL), ESRCH);
}

TEST(ProcessHandleTests, RefusesIdentifiersThatNameNoSingleProcess) {
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
  // neither can stand for one process.
  EXPECT_FALSE(vnp::darwin::ProcessHandle::open(0));
  EXPECT_FALSE(vnp::darwin::ProcessHandle::open(-1));
}

}  // namespace
