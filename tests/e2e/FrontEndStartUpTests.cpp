// The streaming tool started as a person starts it, against devices that vnsim made.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using vn::testing::CommandResult;
using vn::testing::DeviceSetFixture;

// Runs the built streaming tool as a child process and hands back its exit status, output and
// error output. Each test first brings a device set into one state, then calls this with arguments
// that must make the tool give up by itself. The tests tell the causes apart by status: 2 for
// usage, 3 for a set or device not found, 4 for a device not booted, 1 for a fatal error.
CommandResult stream(std::vector<std::string> arguments) {
  // The program's path must come first. The list is a copy, so a caller can still read its own
  // arguments afterwards.
  arguments.insert(arguments.begin(), VN_BUILD_DIR "/frontend/vnsim-stream");
  return vn::testing::runCommand(arguments);
}

TEST(FrontEndStartUpTests, EachEarlyExitHasItsStatusAndMessageAndWritesNoStream) {
  DeviceSetFixture set;
  // Never booted here, so a case that finds it in the real set stops with status 4 and not 3.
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
      // A mistyped set, a folder that holds none, a file: nothing is made there.
      {{"--set", set.path() + "/typo", "--udid", shutDown}, 3, "no device set at " + set.path() + "/typo\n"},
      {{"--set", set.path() + "/" + shutDown, "--udid", shutDown},
       3,
       "no device set at " + set.path() + "/" + shutDown + "\n"},
      {{"--set", set.path() + "/device_set.plist", "--udid", shutDown},
       3,
       "no device set at " + set.path() + "/device_set.plist\n"},
      // What a message echoes stays on its line and shows as itself.
      {{"--set", "/nonexistent\nack 5", "--udid", shutDown}, 3, "no device set at /nonexistent\\nack 5\n"},
      {{"--set", set.path() + "/\x1B[2J", "--udid", shutDown}, 3, "no device set at " + set.path() + "/\\u001B[2J\n"},
      {{"--set", set.path(), "--udid", "x\nack 5"}, 3, "no simulator x\\nack 5 in " + set.path() + "\n"},
      {{"--set", set.path(), "--udid", "\x1B]0;title\x07\xE2\x80\x8E\xE2\x80\xAE\xEF\xBB\xBF"},
       3,
       "no simulator \\u001B]0;title\\u0007\\u200E\\u202E\\uFEFF in " + set.path() + "\n"},
  };
  for (const Case& c : cases) {
    CommandResult result = stream(c.arguments);
    // Calling back() on an empty vector is undefined, so the case without arguments needs a label
    // of its own.
    std::string label = c.arguments.empty() ? "no arguments" : c.arguments.back();
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.errorOutput, c.message) << label;
    EXPECT_EQ(result.output, "") << label;
  }
  // The message alone would not show a folder or plist made on the way to the error, so the disk
  // is checked too.
  EXPECT_FALSE(std::filesystem::exists(set.path() + "/typo"));
  EXPECT_FALSE(std::filesystem::exists(set.path() + "/" + shutDown + "/device_set.plist"));
}

// The scale is judged by the display the stream shows, the main one or another made active.
TEST(FrontEndStartUpTests, AScaleThatLeavesAnEmptyFrameIsAUsageError) {
  DeviceSetFixture set;
  std::string udid = set.create("Tiny");
  set.boot(udid);
  // 640 x 0.001 is 0.64, less than one pixel, though the height still has 1.136. One empty side is
  // enough, and rounding to the nearest pixel would hide it.
  CommandResult result = stream({"--set", set.path(), "--udid", udid, "--scale", "0.001"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errorOutput, "--scale leaves no pixel of the 640x1136 display\n");
  EXPECT_EQ(result.output, "");

  // At scale 0.3 this display has sides of 0.6 pixels, while the main one would keep 192 across,
  // so only judging by the active display gives the error.
  auto added = DeviceSetFixture::vnsim({"ctl", set.path(), udid, "addDisplay", "integrated", "2x2@1"});
  ASSERT_EQ(added.status, 0) << added.errorOutput;
  // The display's identifier is the output up to the first space or line end.
  std::string display = added.output.substr(0, added.output.find_first_of(" \n"));
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", set.path(), udid, "setActive", display}).status, 0);
  result = stream({"--set", set.path(), "--udid", udid, "--scale", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errorOutput, "--scale leaves no pixel of the 2x2 display\n");
  EXPECT_EQ(result.output, "");
}

// A runtime that does not run (stopped) never answers the tool's first question.
TEST(FrontEndStartUpTests, AStoppedRuntimeIsSaidNotToAnswer) {
  DeviceSetFixture set;
  std::string udid = set.create("Stopped");
  set.boot(udid);
  const auto runtimes = set.liveRuntimes();
  // With no process to stop, the tool would find a running device and could stream without end.
  ASSERT_FALSE(runtimes.empty());
  // A stopped process still exists, so the device counts as booted and the tool gets as far as
  // asking it.
  for (int pid : runtimes) ::kill(pid, SIGSTOP);
  CommandResult result;
  {
    // The device's own wait, shortened: nothing answers however long the tool waits.
    vn::testing::ScopedEnvironment limit("VNSIM_REPLY_LIMIT_MS", "1000");
    result = stream({"--set", set.path(), "--udid", udid});
  }
  // The runtimes run again before the checks and before the fixture is torn down.
  for (int pid : runtimes) ::kill(pid, SIGCONT);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errorOutput,
            "fatal: The device did not answer when asked for its IO ports: The device runtime did not answer within "
            "1000 ms\n");
  EXPECT_EQ(result.output, "");
}

TEST(FrontEndStartUpTests, AFramebufferThatCannotConnectTakesTheFatalPath) {
  DeviceSetFixture set;
  std::string udid = set.create("Blind");
  set.boot(udid);
  // The display service is made to fail only after the boot, so the device itself is up when the
  // tool connects.
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", set.path(), udid, "service", "display", "error", "TestDomain", "7"}).status,
            0);
  CommandResult result = stream({"--set", set.path(), "--udid", udid});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errorOutput.rfind("fatal: ", 0), 0u) << result.errorOutput;
  // A single line end means the fatal line is all that was written, with no "ready" before it.
  EXPECT_EQ(std::count(result.errorOutput.begin(), result.errorOutput.end(), '\n'), 1) << result.errorOutput;
  EXPECT_EQ(result.output, "");
}

// No developer directory was found, and the start-up line said so without saying why.
TEST(FrontEndStartUpTests, TheStartUpLineSaysWhyNoDeveloperDirectoryWasFound) {
  DeviceSetFixture set;
  const std::string udid = set.create("Unselected");
  // The platform root as built, but with no selection link and a tool that names nothing there.
  vn::testing::ScratchDirectory root("no-xcode");
  const std::filesystem::path built = VN_BUILD_DIR "/platform-root";
  // The usr folder is not linked, because the scratch root gets its own xcode-select there.
  for (const char* entry : {"Applications", "Library", "System"})
    std::filesystem::create_directory_symlink(built / entry, std::filesystem::path(root.path()) / entry);
  const std::string tool = root.write("usr/bin/xcode-select", "#!/bin/sh\necho /no/such/Xcode.app\n");
  // This replaces the file's mode with 0755, as the script must be executable to be run.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_exec |
                                         std::filesystem::perms::others_read);
  // Set after the device is created, so creation still uses the usual root. Being declared last,
  // it is undone before the scratch folder and the set go away.
  vn::testing::ScopedEnvironment platformRoot("VNSIM_PLATFORM_ROOT", root.path().c_str());
  CommandResult result = stream({"--set", set.path(), "--udid", udid});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errorOutput,
            "fatal: No full Xcode developer directory is selected. Select one with `xcode-select -s` or set "
            "DEVELOPER_DIR: `xcode-select -p` returned '/no/such/Xcode.app' which doesn't exist.\n");
  EXPECT_EQ(result.output, "");
}

}  // namespace
