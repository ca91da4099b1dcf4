// The streaming tool started as a person starts it, against devices that vnsim made.
#include <gtest/gtest.h>

#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"

namespace {

using vn::testing::CommandResult;
using vn::testing::DeviceSetFixture;

CommandResult stream(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VN_BUILD_DIR "/frontend/vnsim-stream");
  return vn::testing::runCommand(arguments);
}

TEST(FrontEndStartUpTests, EachEarlyExitHasItsStatusAndMessageAndWritesNoStream) {
  DeviceSetFixture set;
  std::string shutDown = set.create("Idle");
  std::string missing = "8A4F4D8E-0000-4000-8000-000000000000";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {{}, 2, "need --set and --udid\n"},
      {{"--set", set.path()}, 2, "need --set and --udid\n"},
      {{"--set", set.path(), "--udid"}, 2, "need --set and --udid\n"},
      {{"--set", set.path(), "--udid", missing}, 3, "no simulator " + missing + " in " + set.path() + "\n"},
      {{"--set", set.path(), "--udid", "not-a-uuid"}, 3, "no simulator not-a-uuid in " + set.path() + "\n"},
      {{"--set", set.path(), "--udid", shutDown}, 4, "simulator not booted\n"},
      {{"--set", set.path(), "--set", "/nowhere", "--udid", shutDown}, 4, "simulator not booted\n"},
  };
  for (const Case& c : cases) {
    CommandResult result = stream(c.arguments);
    std::string label = c.arguments.empty() ? "no arguments" : c.arguments.back();
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.errorOutput, c.message) << label;
    EXPECT_EQ(result.output, "") << label;
  }
}

TEST(FrontEndStartUpTests, AScaleThatLeavesAnEmptyFrameIsAUsageError) {
  DeviceSetFixture set;
  std::string udid = set.create("Tiny");
  set.boot(udid);
  CommandResult result = stream({"--set", set.path(), "--udid", udid, "--scale", "0.001"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errorOutput, "--scale leaves no pixel of the 640x1136 display\n");
  EXPECT_EQ(result.output, "");
}

TEST(FrontEndStartUpTests, AFramebufferThatCannotConnectTakesTheFatalPath) {
  DeviceSetFixture set;
  std::string udid = set.create("Blind");
  set.boot(udid);
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", set.path(), udid, "service", "display", "error", "TestDomain", "7"}).status,
            0);
  CommandResult result = stream({"--set", set.path(), "--udid", udid});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errorOutput.rfind("fatal: ", 0), 0u) << result.errorOutput;
  EXPECT_EQ(std::count(result.errorOutput.begin(), result.errorOutput.end(), '\n'), 1) << result.errorOutput;
  EXPECT_EQ(result.output, "");
}

}  // namespace
