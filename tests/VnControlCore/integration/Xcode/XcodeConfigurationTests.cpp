#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnControlCore/Xcode/XcodeDirectory.h"
#include "VnControlCore/Xcode/XcodeDirectoryError.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/Sanitized.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"

namespace {

using vn::testing::thrown;

namespace fs = std::filesystem;
using vn::SubprocessError;
using vn::XcodeConfiguration;
using vn::XcodeDirectory;
using vn::XcodeDirectoryError;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;

std::string plist(const std::string& key, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key + "</key><string>" +
         value + "</string></dict></plist>\n";
}

// A platform root of its own: an Xcode with a developer directory, optionally the selection link,
// and an xcode-select tool made of the given shell script body.
class FixtureRoot {
 public:
  FixtureRoot() : root_("VNSIM_PLATFORM_ROOT", scratch_.path().c_str()) {
    scratch_.write("Applications/Xcode.app/Contents/Info.plist", plist("CFBundleShortVersionString", "15.4"));
    scratch_.write("Applications/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Info.plist",
                   plist("Version", "17.5"));
  }

  std::string developer() const { return fs::canonical(scratch_ / "Applications/Xcode.app/Contents/Developer"); }
  const ScratchDirectory& scratch() const { return scratch_; }

  void link(const std::string& target) const {
    fs::create_directories(scratch_ / "var/db");
    fs::create_symlink(target, scratch_ / "var/db/xcode_select_link");
  }
  void tool(const std::string& body) const {
    const std::string path = scratch_.write("usr/bin/xcode-select", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }

 private:
  ScratchDirectory scratch_;
  ScopedEnvironment root_;
};

// Long enough for a shell to start on a loaded machine; a tool that overruns it is what is tested.
constexpr std::chrono::seconds kShortToolTimeout{2};

template <typename Case>
XcodeDirectoryError lookUpFailure(std::chrono::seconds toolTimeout = XcodeDirectory::kToolTimeout) {
  auto error = thrown<XcodeDirectoryError>([&] { (void)XcodeDirectory::xcodeSelectDeveloperDirectory(toolTimeout); });
  EXPECT_TRUE(std::holds_alternative<Case>(error.value())) << error.description();
  return error;
}

TEST(XcodeDirectory, ReadsTheToolsOutputTrimmedAndResolved) {
  FixtureRoot root;
  // Through a link, so resolving shows.
  fs::create_directory_symlink(root.developer(), root.scratch() / "dev-link");
  root.tool("echo '  " + root.scratch() / "dev-link" + "  '; echo; echo warning >&2");
  EXPECT_EQ(XcodeDirectory::xcodeSelectDeveloperDirectory(), root.developer());
}

TEST(XcodeDirectory, ToolFailuresAndRefusedAnswersAreTheirCases) {
  FixtureRoot root;
  root.tool("exit 0");
  EXPECT_EQ(lookUpFailure<XcodeDirectoryError::EmptyXcodeSelectOutput>().description(),
            "Empty output for xcode directory returned from `xcode-select -p`: ");

  root.tool("echo '\n\t ' ; echo 'nothing selected' >&2");
  EXPECT_EQ(lookUpFailure<XcodeDirectoryError::EmptyXcodeSelectOutput>().description(),
            "Empty output for xcode directory returned from `xcode-select -p`: nothing selected\n");

  root.tool("echo /some/dir; printf 'xcode-select: error: \\377 none' >&2; exit 2");
  auto failed = lookUpFailure<XcodeDirectoryError::XcodeSelectFailed>();
  EXPECT_EQ(failed.description(), "`xcode-select -p` failed with status 2: xcode-select: error: \uFFFD none");
  EXPECT_EQ(std::get<XcodeDirectoryError::XcodeSelectFailed>(failed.value()).status, 2);

  root.tool("echo /");
  EXPECT_EQ(lookUpFailure<XcodeDirectoryError::RootPath>().description(),
            "`xcode-select -p` returned '/' which isn't valid.");

  // The platform path is mapped below this root, where no command-line tools are installed.
  root.tool("echo /Library/Developer/CommandLineTools");
  lookUpFailure<XcodeDirectoryError::CommandLineToolsOnly>();

  root.tool("echo " + root.scratch() / "gone");
  EXPECT_EQ(lookUpFailure<XcodeDirectoryError::PathDoesNotExist>().description(),
            "`xcode-select -p` returned '" + root.scratch() / "gone" + "' which doesn't exist.");
}

TEST(XcodeDirectory, AToolWithMuchToSayIsReadWhileItRuns) {
  FixtureRoot root;
  // Far more than a pipe holds on its errors, after what its output may hold: unread, the tool would
  // block until the time-out.
  root.tool("echo /some/dir; head -c 200000 /dev/zero | tr '\\0' y >&2; exit 3");
  auto failed = lookUpFailure<XcodeDirectoryError::XcodeSelectFailed>();
  const auto& details = std::get<XcodeDirectoryError::XcodeSelectFailed>(failed.value());
  EXPECT_EQ(details.status, 3);
  EXPECT_EQ(details.stdErr, std::string(200000, 'y'));
}

TEST(XcodeDirectory, AMissingToolFailsWithTheLaunchError) {
  FixtureRoot root;
  auto error = thrown<SubprocessError>([&] { XcodeDirectory::xcodeSelectDeveloperDirectory(); });
  const auto* failed = std::get_if<SubprocessError::LaunchFailed>(&error.value());
  ASSERT_NE(failed, nullptr) << error.description();
  EXPECT_EQ(failed->executable, "/usr/bin/xcode-select");
  EXPECT_EQ(failed->errorNumber, ENOENT);
}

TEST(XcodeDirectory, AHangingToolIsStoppedAndReaped) {
  FixtureRoot root;
  const std::string pidFile = root.scratch() / "pid";
  // Deaf to the polite request, so only the kill stops it.
  root.tool("trap '' TERM; echo $$ > " + pidFile + "; while :; do sleep 1; done");
  EXPECT_EQ(lookUpFailure<XcodeDirectoryError::XcodeSelectTimedOut>(kShortToolTimeout).description(),
            "`xcode-select -p` did not return the developer directory within 2 seconds.");
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // Reaped, not left as a zombie child.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A tool that never stops printing was read for ever and all it printed was kept; under a cap on
// memory, each now ends within the bound with its reason.
TEST(XcodeDirectory, AFloodingToolEndsWithinTheBoundWithItsReason) {
  FixtureRoot root;
  struct Case {
    std::string body;
    std::size_t reason;  // the failure's case
  };
  const Case cases[] = {
      {"yes " + root.developer(), XcodeDirectoryError::Case(XcodeDirectoryError::XcodeSelectOutputTooLong{}).index()},
      {"cat /dev/zero", XcodeDirectoryError::Case(XcodeDirectoryError::XcodeSelectOutputTooLong{}).index()},
      // Nothing but errors, and never done: the deadline ends it.
      {"echo " + root.developer() + "; cat /dev/zero >&2",
       XcodeDirectoryError::Case(XcodeDirectoryError::XcodeSelectTimedOut{}).index()},
  };
  for (const auto& [body, reason] : cases) {
    SCOPED_TRACE(body);
    root.tool(body);
    EXPECT_EXIT(
        {
          // A sanitizer's shadow memory needs more address space than the cap leaves.
          if (!vn::testing::kSanitized) vn::testing::limitAddressSpaceTo(std::size_t{64} << 20);
          try {
            (void)XcodeDirectory::xcodeSelectDeveloperDirectory(kShortToolTimeout);
            std::_Exit(1);
          } catch (const XcodeDirectoryError& error) {
            std::_Exit(error.value().index() == reason ? 0 : 2);
          } catch (...) {
            std::_Exit(3);
          }
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(XcodeDirectory, OutputLongerThanAPathFailsAsSuch) {
  FixtureRoot root;
  const std::size_t longest = XcodeDirectory::kLongestOutput;
  // A path and its newline fill the allowance exactly; one more byte is past it.
  root.tool("printf '/%s\\n' \"$(head -c " + std::to_string(longest - 2) + " /dev/zero | tr '\\0' a)\"");
  lookUpFailure<XcodeDirectoryError::PathDoesNotExist>();
  root.tool("printf '/%s\\n' \"$(head -c " + std::to_string(longest - 1) + " /dev/zero | tr '\\0' a)\"");
  EXPECT_EQ(lookUpFailure<XcodeDirectoryError::XcodeSelectOutputTooLong>().description(),
            "`xcode-select -p` printed more than a path: over " + std::to_string(longest) + " bytes.");
}

// The tool answered and left; what it started held the pipes and was left running.
TEST(XcodeDirectory, WhatTheToolStartedEndsWithIt) {
  FixtureRoot root;
  const std::string pidFile = root.scratch() / "grandchild";
  root.tool("sh -c 'echo $$ > " + pidFile + "; exec sleep 300' & while [ ! -s " + pidFile + " ]; do :; done; echo " +
            root.developer());
  EXPECT_EQ(XcodeDirectory::xcodeSelectDeveloperDirectory(), root.developer());
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(vn::testing::eventually(
      [&] {
        const auto status = vn::testing::processStatus(pid);
        return !status || !status->running();
      },
      std::chrono::seconds(10)))
      << "the tool's child " << pid << " runs on";
  ::kill(pid, SIGKILL);
}

TEST(XcodeDirectory, ValidationChecksInOrder) {
  struct Case {
    std::optional<std::string> path;
    std::string description;
  };
  const Case cases[] = {
      {std::nullopt, "Xcode path is nil"},
      {"/Library/Developer/CommandLineTools",
       "`xcode-select -p` returned '/Library/Developer/CommandLineTools', but zeb requires a full Xcode install."},
      {"/", "`xcode-select -p` returned '/' which isn't valid."},
      {"/Library/Developer/CommandLineTools/",
       "`xcode-select -p` returned '/Library/Developer/CommandLineTools/' "
       "which doesn't exist."},
      {"/no/such/developer", "`xcode-select -p` returned '/no/such/developer' which doesn't exist."},
  };
  FixtureRoot root;
  for (const auto& [path, description] : cases) {
    {
      auto error = thrown<XcodeDirectoryError>([&] { XcodeDirectory::validateXcodeDirectory(path); });
      EXPECT_EQ(error.description(), description);
    }
  }
  EXPECT_NO_THROW(XcodeDirectory::validateXcodeDirectory(root.developer()));
}

TEST(XcodeConfiguration, TheSelectionLinkWinsWithoutRunningTheTool) {
  FixtureRoot root;
  root.link("../../Applications/Xcode.app/Contents/Developer");
  root.tool("touch " + root.scratch() / "ran" + "; echo /");
  EXPECT_EQ(XcodeConfiguration::lookUpDeveloperDirectory(), root.developer());
  EXPECT_FALSE(fs::exists(root.scratch() / "ran"));
}

TEST(XcodeConfiguration, TheToolStandsInForAMissingOrRefusedLink) {
  FixtureRoot root;
  root.tool("echo " + root.developer());
  EXPECT_EQ(XcodeConfiguration::lookUpDeveloperDirectory(), root.developer());
  root.link("/");
  EXPECT_EQ(XcodeConfiguration::lookUpDeveloperDirectory(), root.developer());
}

// No full Xcode was the empty text alone, and why was lost.
TEST(XcodeConfiguration, NoFullXcodeFailsWithTheToolsReason) {
  FixtureRoot root;
  root.link("/Library/Developer/CommandLineTools");
  root.tool("echo /Library/Developer/CommandLineTools");
  auto error = thrown<XcodeDirectoryError>([] { (void)XcodeConfiguration::lookUpDeveloperDirectory(); });
  EXPECT_TRUE(std::holds_alternative<XcodeDirectoryError::CommandLineToolsOnly>(error.value())) << error.description();
  root.tool("echo 'xcode-select: error: none' >&2; exit 2");
  error = thrown<XcodeDirectoryError>([] { (void)XcodeConfiguration::lookUpDeveloperDirectory(); });
  EXPECT_EQ(error.description(), "`xcode-select -p` failed with status 2: xcode-select: error: none\n");
}

TEST(XcodeConfiguration, ReadsVersionsBesideTheDeveloperDirectory) {
  FixtureRoot root;
  EXPECT_EQ(XcodeConfiguration::readXcodeVersionNumber(root.developer()), 15.4);
  EXPECT_EQ(XcodeConfiguration::readIOSSDKVersion(root.developer()), "17.5");
  EXPECT_EQ(
      XcodeConfiguration::readValue("Version", root.developer() + "/Platforms/iPhoneSimulator.platform/Info.plist"),
      vnp::cf::Value("17.5"));

  // Missing files and keys, and a key of another type.
  EXPECT_TRUE(std::isnan(XcodeConfiguration::readXcodeVersionNumber(root.scratch() / "nowhere/Developer")));
  EXPECT_EQ(XcodeConfiguration::readIOSSDKVersion(root.scratch() / "nowhere/Developer"), "");
  EXPECT_FALSE(XcodeConfiguration::readValue("Nothing", root.developer() + "/../Info.plist"));
  root.scratch().write("Applications/Xcode.app/Contents/Info.plist",
                       "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><integer>16</integer>"
                       "</dict></plist>");
  EXPECT_TRUE(std::isnan(XcodeConfiguration::readXcodeVersionNumber(root.developer())));
  root.scratch().write("Applications/Xcode.app/Contents/Info.plist", "<plist version=\"1.0\"><array/></plist>");
  EXPECT_FALSE(XcodeConfiguration::readValue("CFBundleShortVersionString", root.developer() + "/../Info.plist"));
}

TEST(XcodeConfiguration, DecimalNumbersAreReadFromTheStartOfTheText) {
  // The prefix that reads as a decimal counts, so a hexadecimal text is its leading zero.
  const std::pair<const char*, double> cases[] = {
      {"16.2", 16.2}, {"15", 15}, {" 16.2.1", 16.2}, {"-1.5e1x", -15}, {"7.", 7}, {".5", 0.5}, {"3e", 3}, {"0x10", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(XcodeConfiguration::decimalNumber(text), value) << text;
  for (const char* text : {"", "beta", "+", ".", "inf", "nan"}) {
    EXPECT_TRUE(std::isnan(XcodeConfiguration::decimalNumber(text))) << text;
  }
}

// The first lookup may wait seconds on the tool: on a thread that serves other queues' work it
// aborts, naming the rule, rather than hold those queues up. A dedicated queue may wait.
TEST(XcodeConfigurationDeathTest, TheFirstLookupRefusesThePoolAndTheMainQueue) {
#if !defined(VN_CHECK_THREAD_ROLES)
  GTEST_SKIP() << "built without role checks";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto firstLookup = [] { (void)XcodeConfiguration::developerDirectory(); };
  const std::string rule =
      "Thread role violated: \"start-up, which resolves the developer directory before any coroutine asks\" "
      "asserted on thread ";
  EXPECT_DEATH(vnp::dispatch::Queue("lookup").sync(firstLookup), rule + "\"vnp.pool\"");
  vn::testing::serveMainQueue();
  EXPECT_DEATH(vnp::dispatch::Queue::main().sync(firstLookup), rule);

  FixtureRoot root;
  root.link("../../Applications/Xcode.app/Contents/Developer");
  std::string found;
  vnp::dispatch::DedicatedQueue("lookup").sync([&] { found = XcodeConfiguration::lookUpDeveloperDirectory(); });
  EXPECT_EQ(found, root.developer());
}

// Reads the process-wide values, so it is the only test here that does.
TEST(XcodeConfiguration, ProcessWideValuesComeFromTheGeneratedPlatformRoot) {
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", nullptr);
  const std::string developer =
      fs::canonical(VN_BUILD_DIR "/platform-root/Applications/Xcode.app/Contents/Developer").string();
  EXPECT_EQ(XcodeConfiguration::developerDirectory(), developer);
  EXPECT_EQ(XcodeConfiguration::contentsDirectory(), fs::path(developer).parent_path().string());
  EXPECT_EQ(XcodeConfiguration::xcodeVersionNumber(), 16.2);
  EXPECT_EQ(XcodeConfiguration::xcodeVersion(), (vn::OperatingSystemVersion{16, 2, 0}));
  EXPECT_EQ(XcodeConfiguration::iosSDKVersion(), "18.2");
  EXPECT_EQ(&XcodeConfiguration::developerDirectory(), &XcodeConfiguration::developerDirectory());
  EXPECT_FALSE(XcodeConfiguration::developerDirectoryFailure());
}

}  // namespace
