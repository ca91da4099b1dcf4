/*
 * Tests the value types around a subprocess run without launching a process. Raw wait statuses are
 * decoded into TerminationStatus, the type that ExitPolicy accepts or rejects and that
 * checkExitedCleanly judges on a completed run. The environment rules are resolved against a fixed
 * base map, and the error types are compared with their full texts. Most tests are tables, so a
 * new case is usually a new row.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "VnControlCore/Subprocess/Subprocess.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "tests/support/Thrown.h"

namespace {

using vn::ExitPolicy;
using vn::Subprocess;
using vn::SubprocessError;
using vn::TerminationStatus;
using vn::testing::thrown;

TEST(TerminationStatusTests, DecodesRawWaitStatuses) {
  struct Case {
    std::int32_t raw;
    TerminationStatus expected;
  };
  // The low seven bits hold the signal, the next bit the core-dump flag, and the byte above them
  // the exit code. So 256 is 1 << 8, exit code 1, and 137 is 128 + 9, signal 9. The value 127 in
  // the low bits marks a stopped process, which decodes as an exit with the upper byte as its
  // code: 0 for plain 127, and 19 for the row with 19 << 8.
  const Case cases[] = {
      {0, TerminationStatus::exited(0)},
      {256, TerminationStatus::exited(1)},
      {9, TerminationStatus::signalled(9)},
      {137, TerminationStatus::signalled(9)},  // core-dump flag with signal 9
      {127, TerminationStatus::exited(0)},
      {(19 << 8) | 127, TerminationStatus::exited(19)},  // stopped by signal 19
      {(255 << 8), TerminationStatus::exited(255)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminationStatus::fromStatLoc(c.raw), c.expected) << "raw " << c.raw;
  }
}

TEST(ExitPolicyTests, AcceptsExactlyTheEndingsItNames) {
  struct Case {
    ExitPolicy policy;
    TerminationStatus status;
    bool accepted;
  };
  // A signal never satisfies a list of exit codes, even if the numbers agree: signal 1 fails {0,
  // 1} and signal 0 fails mustExitZero. An empty list accepts nothing, not even exit code 0.
  const Case cases[] = {
      {ExitPolicy::mustExit({}), TerminationStatus::exited(0), false},
      {ExitPolicy::mustExit({0, 1}), TerminationStatus::signalled(1), false},
      {ExitPolicy::mustExit({0, 1}), TerminationStatus::exited(1), true},
      {ExitPolicy::mustExit({0, 1}), TerminationStatus::exited(2), false},
      {ExitPolicy::any(), TerminationStatus::signalled(15), true},
      {ExitPolicy::mustExitZero(), TerminationStatus::exited(1), false},
      {ExitPolicy::mustExitZero(), TerminationStatus::signalled(0), false},
      {ExitPolicy::mustExitZero(), TerminationStatus::exited(0), true},
  };
  // Looping by index lets a failure name its row.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].policy.accepts(cases[i].status), cases[i].accepted) << "case " << i;
  }
}

TEST(SubprocessEnvironmentTests, ResolvesEachRuleAgainstTheBase) {
  // "path" differs from "PATH" only in case, so it shows that names are matched case-sensitively.
  const Subprocess::EnvironmentMap base{{"PATH", "/bin"}, {"HOME", "/home/u"}, {"OTHER", "x"}, {"path", "lower"}};

  // additions does not start from the whole base: PATH and HOME are carried over, OTHER and "path"
  // are dropped, and then the given entries are laid on top, replacing PATH.
  EXPECT_EQ(Subprocess::Environment::additions({{"PATH", "/new"}, {"ADDED", "1"}}).resolved(base),
            (Subprocess::EnvironmentMap{{"PATH", "/new"}, {"HOME", "/home/u"}, {"ADDED", "1"}}));
  EXPECT_EQ(Subprocess::Environment::zebDefault().resolved(base),
            (Subprocess::EnvironmentMap{{"PATH", "/bin"}, {"HOME", "/home/u"}}));
  // inherit passes the base through unchanged, so an empty base gives an empty environment, while
  // exact ignores the base altogether.
  EXPECT_EQ(Subprocess::Environment::inherit().resolved(base), base);
  EXPECT_TRUE(Subprocess::Environment::exact({}).resolved(base).empty());
  EXPECT_TRUE(Subprocess::Environment::inherit().resolved({}).empty());
}

TEST(SubprocessErrorTests, RendersEveryCase) {
  // The last field of UnacceptableTermination is optional text. Both nullopt and an empty string
  // leave the sentence without a suffix, while "boom" is appended after a colon. Timeouts keep at
  // least one decimal, so 10 prints as 10.0 and 0.25 as it is. The errno values are turned into
  // the system's own messages.
  const std::pair<SubprocessError, std::string> cases[] = {
      {SubprocessError(SubprocessError::UnacceptableTermination{
           TerminationStatus::exited(3), ExitPolicy::mustExitZero(), "/bin/x", 42, std::nullopt}),
       "Process 42 (/bin/x) exited with code 3, which is not acceptable"},
      {SubprocessError(SubprocessError::UnacceptableTermination{TerminationStatus::signalled(9), ExitPolicy::any(),
                                                                "/bin/x", 42, ""}),
       "Process 42 (/bin/x) terminated with signal 9, which is not acceptable"},
      {SubprocessError(SubprocessError::UnacceptableTermination{TerminationStatus::exited(1),
                                                                ExitPolicy::mustExitZero(), "/bin/x", 7, "boom"}),
       "Process 7 (/bin/x) exited with code 1, which is not acceptable: boom"},
      {SubprocessError(SubprocessError::LaunchFailed{"/no/such", ENOENT}),
       "Failed to launch /no/such: No such file or directory"},
      {SubprocessError(SubprocessError::TextHoldsNul{"/bin/x", "An argument"}),
       "Failed to launch /bin/x: An argument holds a NUL byte"},
      {SubprocessError(SubprocessError::OutputUnavailable{"pipe", EMFILE}),
       "Cannot create output for pipe: Too many open files"},
      {SubprocessError(SubprocessError::InputUnavailable{EPIPE}), "Cannot create input: Broken pipe"},
      {SubprocessError(SubprocessError::InputAlreadyAttached{}),
       "Cannot create input: this input source is already attached to a launch"},
      {SubprocessError(SubprocessError::InputUnsupported{"/bin/tool"}),
       "Cannot give /bin/tool a standard input: its launcher provides no way of connecting one"},
      {SubprocessError(SubprocessError::TimedOut{10, "/bin/sleep", 5}),
       "Process 5 (/bin/sleep) did not terminate within 10.0 seconds"},
      {SubprocessError(SubprocessError::TimedOut{0.25, "/bin/sleep", 5}),
       "Process 5 (/bin/sleep) did not terminate within 0.25 seconds"},
      {SubprocessError(SubprocessError::WaitFailed{5, ECHILD}),
       "Failed to get the exit status of process 5: No child processes"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.description(), text);
  }
  EXPECT_EQ(vn::ProcessTerminationError(vn::ProcessTerminationError::ExitedWithSignal{3, "sample", 6}).description(),
            "Process 3 (sample) exited with signal 6");
  EXPECT_EQ(vn::ProcessTerminationError(vn::ProcessTerminationError::ExitedWithCode{3, "sample", 2}).description(),
            "Process 3 (sample) exited with code 2");
}

TEST(SubprocessCompletedTests, CheckExitedCleanlyJudgesTheStatus) {
  // One completed run is reused below, with only its status changed between checks.
  Subprocess::Completed<std::string, std::string> completed{"/usr/bin/tool", 12, TerminationStatus::exited(0), "", ""};
  bool called = false;
  // Exit code 0 returns normally and must not call the function that makes the exception.
  completed.checkExitedCleanly([&](std::int32_t) {
    called = true;
    return std::make_exception_ptr(std::runtime_error("code"));
  });
  EXPECT_FALSE(called);

  completed.terminationStatus = TerminationStatus::signalled(6);
  {
    // A signal bypasses the given function, so its runtime_error does not appear. The message
    // shows "tool", the last component of /usr/bin/tool.
    auto error = thrown<vn::ProcessTerminationError>([&] {
      completed.checkExitedCleanly([](std::int32_t) { return std::make_exception_ptr(std::runtime_error("code")); });
    });
    EXPECT_EQ(error.description(), "Process 12 (tool) exited with signal 6");
  }

  completed.terminationStatus = TerminationStatus::exited(4);
  // A nonzero code is passed to the function, and the exception it returns is the one thrown. The
  // unusual exception types prove where it came from.
  EXPECT_THROW(completed.checkExitedCleanly(
                   [](std::int32_t code) { return std::make_exception_ptr(std::out_of_range(std::to_string(code))); }),
               std::out_of_range);
  // A function without a parameter is accepted too, for callers that do not need the code.
  EXPECT_THROW(completed.checkExitedCleanly([] { return std::make_exception_ptr(std::logic_error("x")); }),
               std::logic_error);
}

}  // namespace
