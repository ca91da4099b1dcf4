/*
 * Checks how the process-wide default logger is chosen from environment variables, replaced and
 * shared between threads, and how texts are read as booleans. Since that logger lives as long as
 * the process, the cases touching it run inside EXPECT_EXIT children, which set up the environment
 * before the first read and report back through exit code and standard error. The boolean and
 * timeout checks keep no state and run in the test process itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Logging/OSLogLogger.h"
#include "tests/support/RecordingLogger.h"

namespace {

using Configuration = vn::ControlCoreGlobalConfiguration;
using vn::ControlCoreLogLevel;
using vn::testing::RecordingLogger;

// The default logger is made once per process, so each case runs in a fresh child process that
// exits with 0 when the case holds and reports what it saw on standard error otherwise.
class DefaultLoggerInChild : public ::testing::Test {
 protected:
  // In this style the child runs the test program afresh instead of continuing from a fork, so it
  // inherits no default logger and no threads from the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void finish(bool holds, const std::string& what) {
  if (!holds) std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  // _Exit skips static destructors and exit handlers, so nothing that is torn down late can change
  // the exit code the parent checks.
  std::_Exit(holds ? 0 : 1);
}

// A null value stands for an unset variable, which the cases keep apart from one set to an empty
// text.
void setOrUnset(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// The first three fields are the environment to set up, with null for unset; the last two are what
// the default logger must then look like.
struct EnvironmentCase {
  const char* logging;
  const char* debugLogging;
  const char* dtMode;
  bool composite;
  ControlCoreLogLevel systemLevel;
};

void checkDefaultLogger(const EnvironmentCase& c) {
  // Values inherited from whoever started the tests are removed first, as they could change which
  // loggers get built. This has to happen before defaultLogger is first called.
  for (const char* name : {"OS_ACTIVITY_DT_MODE", "ACTIVITY_LOG_STDERR", "CFLOG_FORCE_STDERR"}) unsetenv(name);
  setOrUnset("VNCONTROLCORE_LOGGING", c.logging);
  setOrUnset("VNCONTROLCORE_DEBUG_LOGGING", c.debugLogging);
  setOrUnset("OS_ACTIVITY_DT_MODE", c.dtMode);
  vn::Logger logger = Configuration::defaultLogger();
  // Without a composite the default logger is itself the system logger; with one, the first child
  // takes its place below.
  vn::Logger systemLog = logger;
  if (auto composite = std::dynamic_pointer_cast<vn::CompositeLogger>(logger)) {
    // A composite must have exactly two children, the system logger first and the consumer logger
    // second, and finish ends the process at the first mismatch.
    if (!c.composite || composite->loggers().size() != 2 ||
        !std::dynamic_pointer_cast<vn::ConsumerLogger>(composite->loggers()[1])) {
      finish(false, "unexpected composite " + composite->description());
    }
    systemLog = composite->loggers()[0];
  } else if (c.composite) {
    finish(false, "expected a composite, got " + logger->description());
  }
  auto osLog = std::dynamic_pointer_cast<vn::OSLogLogger>(systemLog);
  // The null check comes first so that the later conditions can use osLog. The last condition asks
  // for the default logger again and expects the same object.
  finish(osLog != nullptr && osLog->level() == c.systemLevel && !osLog->name() &&
             osLog->client()->subsystem() == "com.quorvel.vncontrolcore" && osLog->client()->category().empty() &&
             Configuration::defaultLogger() == logger,
         "unexpected system logger " + systemLog->description());
}

TEST_F(DefaultLoggerInChild, IsBuiltFromTheEnvironment) {
  // Only "1" with the other variables unset adds a second logger. "YES" does not, because
  // OS_ACTIVITY_DT_MODE is set there, and an empty value is enough. "yes" for debug logging raises
  // the level to debug, while "0" and an empty text leave it at info.
  const EnvironmentCase cases[] = {
      {nullptr, nullptr, nullptr, false, ControlCoreLogLevel::info},
      {"1", nullptr, nullptr, true, ControlCoreLogLevel::info},
      {"YES", nullptr, "", false, ControlCoreLogLevel::info},
      {"0", "yes", nullptr, false, ControlCoreLogLevel::debug},
      {"no", "0", nullptr, false, ControlCoreLogLevel::info},
      {"", "", nullptr, false, ControlCoreLogLevel::info},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(std::string("logging=") + (c.logging ? c.logging : "(unset)") +
                 " debug=" + (c.debugLogging ? c.debugLogging : "(unset)"));
    EXPECT_EXIT(checkDefaultLogger(c), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(DefaultLoggerInChild, TheSystemLoggerWritesEveryLevelToStandardError) {
  // The pattern is anchored at both ends, so it also fails on extra output: the message must come
  // out once, trimmed, behind its name.
  EXPECT_EXIT(
      {
        for (const char* name : {"OS_ACTIVITY_DT_MODE", "ACTIVITY_LOG_STDERR", "CFLOG_FORCE_STDERR"}) unsetenv(name);
        Configuration::systemLogger(true, false)->debug()->withName("n")->log(" detail line ");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[n\\] detail line\n$");
  // Although its value is empty, the variable counts as set, and the result must be a lone
  // OSLogLogger at debug level rather than a composite.
  EXPECT_EXIT(
      {
        setenv("CFLOG_FORCE_STDERR", "", 1);
        auto logger = Configuration::systemLogger(true, true);
        finish(std::dynamic_pointer_cast<vn::OSLogLogger>(logger) && logger->level() == ControlCoreLogLevel::debug,
               logger->description());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DefaultLoggerInChild, AReplacementIsAnnouncedOnlyWhenItReplacesALogger) {
  // Reading the description twice shows that it does not build a logger. The first replacement
  // therefore finds nothing to replace and stays silent, while the second receives one debug line
  // naming itself.
  EXPECT_EXIT(
      {
        bool nilBefore = Configuration::description() == "Default Logger (nil)";
        bool stillNil = Configuration::description() == "Default Logger (nil)";
        auto first = std::make_shared<RecordingLogger>();
        Configuration::setDefaultLogger(first);
        auto second = std::make_shared<RecordingLogger>();
        Configuration::setDefaultLogger(second);
        finish(nilBefore && stillNil && first->lines().empty() &&
                   second->lines() ==
                       std::vector<RecordingLogger::Line>{
                           {ControlCoreLogLevel::debug, "Overriding the Default Logger with RecordingLogger"}} &&
                   Configuration::defaultLogger() == second &&
                   Configuration::description() == "Default Logger RecordingLogger",
               "unexpected announcement");
      },
      ::testing::ExitedWithCode(0), "");
  // Here the default logger is built by reading it, and that counts as a logger being replaced, so
  // the first replacement is announced.
  EXPECT_EXIT(
      {
        unsetenv("VNCONTROLCORE_LOGGING");
        vn::Logger built = Configuration::defaultLogger();
        auto replacement = std::make_shared<RecordingLogger>();
        Configuration::setDefaultLogger(replacement);
        finish(replacement->lines().size() == 1 && built->description() == "OSLogLogger", "unexpected announcement");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DefaultLoggerInChild, ConcurrentFirstReadersShareOneLogger) {
  EXPECT_EXIT(
      {
        std::vector<vn::Logger> seen(8);
        std::vector<std::thread> readers;
        for (std::size_t index = 0; index < seen.size(); ++index) {
          // The vector has its full size beforehand and each thread assigns only its own slot, so
          // the slots need no lock. The index is captured by value because the loop goes on
          // changing it.
          readers.emplace_back([&seen, index] { seen[index] = Configuration::defaultLogger(); });
        }
        for (auto& reader : readers) reader.join();
        finish(std::all_of(seen.begin(), seen.end(), [&](const vn::Logger& l) { return l && l == seen[0]; }),
               "readers saw different loggers");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ControlCoreGlobalConfiguration, ReadsTextsAsBooleansThePlatformsWay) {
  // Leading blanks, one sign and zeros are passed over, and the next character decides: Y, T or a
  // digit from 1 to 9 means true. So "  +0y" comes down to "y" and holds, whatever follows it.
  for (const char* yes : {"yes", "1", "007", "TRUE", "t", "Y", "  +0y", "-9", "\t1junk"}) {
    EXPECT_TRUE(Configuration::booleanValue(yes)) << yes;
  }
  // "-0" and "00" have nothing left after the zeros, and in "n1" the "n" decides before the digit
  // is reached.
  for (const char* no : {"", "0", "no", "false", "-0", "  ", "+", "00", "n1", " x"}) {
    EXPECT_FALSE(Configuration::booleanValue(no)) << no;
  }
  EXPECT_EQ(Configuration::fastTimeout, 10.0);
  EXPECT_EQ(Configuration::regularTimeout, 30.0);
  EXPECT_EQ(Configuration::slowTimeout, 120.0);
}

}  // namespace
