/*
 * Checks how launchctl listings, exit codes and undecodable bytes turn into service maps, return
 * values and errors. The first two tests hand text straight to the static parsers. The others go
 * through FakeRuntimeTools, whose answers function plays launchctl: it receives the arguments of a
 * run and returns output, error output and exit code, while the fake keeps the runs and the log
 * for later checks.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlError.h"
#include "tests/VnSimulatorControl/Fakes/FakeRuntimeTools.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::FakeRuntimeTools;
using vn::testing::runTask;
using vn::testing::ToolAnswer;
using LaunchCtl = SimulatorLaunchCtlCommands;

TEST(SimulatorLaunchCtlCommandsTests, ListLinesOfAnyShape) {
  struct Case {
    const char* line;
    std::optional<std::int32_t> pid;  // absent: the line is dropped
  };
  // A line counts when it has three words and its first is "-" or a positive number that fits 32
  // signed bits: 2147483647 is kept, 2147483648 is one too many and dropped. "-" is stored as -1.
  // The last two non-empty lines fail on the word count, as a space splits the label and a doubled
  // tab leaves an empty word.
  const Case cases[] = {
      {"PID\tStatus\tLabel", std::nullopt},
      {"12\t0\tcom.a", 12},
      {"+12\t0\tcom.plus", 12},
      {"-\t0\tcom.idle", -1},
      {"0\t0\tcom.zero", std::nullopt},
      {"-5\t0\tcom.negative", std::nullopt},
      {"2147483647\t0\tcom.largest", 2147483647},
      {"2147483648\t0\tcom.overflow", std::nullopt},
      {"99999999999999999999999999\t0\tcom.huge", std::nullopt},
      {"12abc\t0\tcom.letters", std::nullopt},
      {"12\t0\tcom.with space", std::nullopt},
      {"12\t\t0\tcom.empty-word", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    auto map = LaunchCtl::serviceMap(test.line);
    if (!test.pid) {
      EXPECT_TRUE(map.empty());
      continue;
    }
    // Ends the test on an empty map, since begin() is dereferenced below.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->second, *test.pid);
    // services() tells the same story with an optional: 12 stays 12, while the -1 of an idle
    // service becomes no value.
    EXPECT_EQ(LaunchCtl::services(test.line).begin()->second,
              *test.pid > 0 ? std::optional<std::int32_t>(*test.pid) : std::nullopt);
  }
  // The last line of a label wins.
  EXPECT_EQ(LaunchCtl::serviceMap("1\t0\tx\n2\t0\tx\n"), (std::map<std::string, std::int32_t>{{"x", 2}}));
}

// No value and an empty string differ: the first means the prefix is missing, the second that
// nothing follows it. With an identifier present, the text ends before the first bracket.
TEST(SimulatorLaunchCtlCommandsTests, ExtractingBundleIdentifiers) {
  EXPECT_EQ(LaunchCtl::extractApplicationBundleIdentifier("com.apple.backboardd"), std::nullopt);
  EXPECT_EQ(LaunchCtl::extractApplicationBundleIdentifier("UIKitApplication:"), "");
  EXPECT_EQ(LaunchCtl::extractApplicationBundleIdentifier("UIKitApplication:com.example.app[0x1c][rb-legacy]"),
            "com.example.app");
}

TEST(SimulatorLaunchCtlCommandsTests, LookupsReadTheListThroughTheRuntimesLaunchctl) {
  FakeRuntimeTools tools;
  // Gives the same listing whatever is run, so the check of the recorded arguments is what shows
  // that the right command was used.
  tools.answers = [](const FakeRuntimeTools::Run&) {
    return ToolAnswer{"PID\tStatus\tLabel\n123\t0\tcom.other\n12\t0\tcom.twelve\n-\t0\tcom.stopped\n", "", 0};
  };
  LaunchCtl launchCtl(tools.simulator);
  // The process number is matched as a whole: 123 stands earlier in the listing and begins with
  // 12, yet is passed over.
  EXPECT_EQ(runTask(launchCtl.serviceName(12)), "com.twelve");
  EXPECT_EQ(tools.recorded().back(), (FakeRuntimeTools::Run{"launchctl", "list"}));
  // A service without a process is not found running.
  auto stopped = vnp::fnd::RegularExpression::create("stopped");
  EXPECT_TRUE(runTask(launchCtl.serviceNamesAndProcessIdentifiers(stopped)).empty());
  {
    // All three labels match "com", but com.stopped has no process and is left out of the
    // candidates, so the error names two.
    auto error = vn::testing::thrown<SimulatorLaunchCtlError>(
        [&] { runTask(launchCtl.firstServiceNameAndProcessIdentifier(vnp::fnd::RegularExpression::create("com"))); });
    EXPECT_STREQ(error.what(), "Multiple Matching processes for 'com' {com.other => 123, com.twelve => 12}");
  }
  auto listing = runTask(launchCtl.listServices());
  EXPECT_EQ(listing["com.stopped"], std::nullopt);
  EXPECT_TRUE(runTask(launchCtl.serviceIsRunning("com.twelve")));
  EXPECT_FALSE(runTask(launchCtl.serviceIsRunning("com.stopped")));
  EXPECT_TRUE(runTask(launchCtl.processIsRunning(123)));
}

TEST(SimulatorLaunchCtlCommandsTests, ASingleLineIsTooLittleForAListingButEnoughForALookup) {
  FakeRuntimeTools tools;
  // One line without a header. The full listing refuses it and quotes it in the error, while the
  // lookup by pattern reads it like any other line.
  tools.answers = [](const FakeRuntimeTools::Run&) { return ToolAnswer{"12\t0\tcom.only", "", 0}; };
  LaunchCtl launchCtl(tools.simulator);
  {
    auto error = vn::testing::thrown<SimulatorLaunchCtlError>([&] { runTask(launchCtl.listServices()); });
    EXPECT_STREQ(error.what(), "Insufficient number of lines from output '12\t0\tcom.only'");
  }
  EXPECT_EQ(runTask(launchCtl.serviceNamesAndProcessIdentifiers(vnp::fnd::RegularExpression::create("only"))),
            (std::map<std::string, std::int32_t>{{"com.only", 12}}));
}

TEST(SimulatorLaunchCtlCommandsTests, ExitCodesOfStopAndStartAndUndecodableOutput) {
  FakeRuntimeTools tools;
  // run[0] is the tool and run[1] its subcommand. The byte 0xff can't occur in UTF-8, so it shows
  // what decoding does with bad output.
  tools.answers = [](const FakeRuntimeTools::Run& run) {
    if (run[1] == "stop") return ToolAnswer{"out\xff", "not running\n", 3};
    return ToolAnswer{"", "boom \xff", 5};
  };
  LaunchCtl launchCtl(tools.simulator);
  // A failing stop doesn't throw: its output is returned, with the bad byte replaced by U+FFFD (EF
  // BF BD), and the exit code and error output go to the log.
  EXPECT_EQ(runTask(launchCtl.stopService("locationd")), "out\xEF\xBF\xBD");
  EXPECT_EQ(tools.logger->messages().back(), "launchctl stop locationd exited with code 3: not running\n");
  {
    // A failing start does throw. The outer error names the service, and the exit code and error
    // output are found in the underlying one.
    auto error = vn::testing::thrown<SimulatorLaunchCtlError>([&] { runTask(launchCtl.startService("locationd")); });
    EXPECT_STREQ(error.what(), "Failed to start service 'locationd'");
    const auto& started = std::get<SimulatorLaunchCtlError::StartFailed>(error.value());
    EXPECT_EQ(vn::errorText(started.underlying),
              "launchctl start locationd failed with exit code 5: boom \xEF\xBF\xBD");
  }
  std::int32_t pid = 0;
  // Called directly, the parser reports a wrong word count, here two, where serviceMap drops such
  // lines in silence.
  EXPECT_STREQ(vn::testing::thrown<SimulatorLaunchCtlError>([&] { LaunchCtl::extractServiceName("a b", pid); }).what(),
               "Output does not have exactly three words: [a, b]");
}

}  // namespace
