/*
 * Checks that trying to end a process owned by another user surfaces the system's refusal as a
 * ProcessTerminatorError, with both text and error number.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Processes/ProcessTerminator.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;

TEST(ProcessTerminatorPermissionTests, AProcessOfAnotherUserCannotBeKilled) {
  // Root could pass the permission check, so as root the test would prove nothing and might signal
  // process 1; it stops before that.
  ASSERT_NE(geteuid(), 0u) << "runs as an ordinary user";
  auto logger = std::make_shared<vn::ConsumerLogger>(std::make_shared<vn::AccumulatingBuffer>());
  vn::ProcessTerminator terminator({15, {0}}, std::make_shared<vn::ProcessFetcher>(), vn::Strand(), logger);
  {
    auto error = thrown<vn::ProcessTerminatorError>([&] {
      // The first process of the system belongs to root.
      vn::testing::runTask(terminator.terminate(1));
    });
    EXPECT_EQ(error.description(), "Failed to kill 1: 'Operation not permitted'");
    EXPECT_EQ(std::get<vn::ProcessTerminatorError::KillFailed>(error.value()).errorNumber, EPERM);
  }
}

}  // namespace
