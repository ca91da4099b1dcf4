/*
 * Checks how the end of a launched child is reported: as the raw wait status while the child can
 * be waited for, and as an error once it has been reaped. The launch helper starts a shell without
 * any standard streams, and the tests then await its status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::runTask;
using vn::testing::thrown;

vn::Task<vn::LaunchedProcess> launch(std::vector<std::string> arguments) {
  vn::HostSubprocessLauncher launcher;
  return launcher.spawn(vn::Subprocess{"/bin/sh", std::move(arguments)}, std::nullopt, std::nullopt, std::nullopt,
                        nullptr);
}

TEST(HostSubprocessLauncherTests, DeliversTheRawStatusOfExitsAndSignals) {
  auto exited = runTask(launch({"-c", "exit 3"}));
  // An exit code sits in the second byte of a wait status, so exit 3 reads as 768.
  EXPECT_EQ(runTask(exited.exitStatLoc()), 3 << 8);

  auto killed = runTask(launch({"-c", "kill -9 $$"}));
  // The low seven bits hold the signal number; the mask leaves out the core dump flag, 0x80.
  EXPECT_EQ(runTask(killed.exitStatLoc()) & 0x7f, 9);
}

TEST(HostSubprocessLauncherTests, AnEndThatCannotBeObservedFailsInsteadOfReadingAsACleanExit) {
  auto launched = runTask(launch({"-c", "exit 0"}));
  // This wait reaps the child, which the second wait below depends on.
  EXPECT_EQ(runTask(launched.exitStatLoc()), 0);

  // The child is reaped: a second watch has nothing to wait for.
  auto lines = std::make_shared<vn::AccumulatingBuffer>();
  {
    auto error = thrown<vn::SubprocessError>([&] {
      runTask(vn::HostSubprocess::exitStatLoc(launched.processIdentifier, nullptr,
                                              std::make_shared<vn::ConsumerLogger>(lines)));
    });
    EXPECT_TRUE(std::holds_alternative<vn::SubprocessError::WaitFailed>(error.value()));
    EXPECT_EQ(error.description(), "Failed to get the exit status of process " +
                                       std::to_string(launched.processIdentifier) + ": No child processes");
  }
  // The empty last entry stands for what follows the final line feed.
  EXPECT_EQ(lines->lines(),
            (std::vector<std::string>{"Failed to get the exit status with waitpid: No child processes", ""}));
}

}  // namespace
