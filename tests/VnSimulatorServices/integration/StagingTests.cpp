// Staging the guest as a minimal application on real files, judged by plistutil; the copy used
// where a hard link cannot be made. Run as the guest's owner: with protected hard links the kernel
// refuses anyone else a link to it, and staging copies instead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeStaging.h"
#include "tests/support/Command.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace vn;
using vn::testing::ScratchDirectory;

// Each test hands stagedExecutablePath a source path, a bundle identifier and a scratch directory,
// then examines what is left on disk. Inode numbers tell a link from a copy: within one file
// system, equal st_ino values mean one file under two names. The first test covers the link and
// the property list, the second the copy on another file system, and the third the errors that
// reach the caller.
std::string guestPath() { return vn::testing::GuestFixture::resourcesDirectory() + "/SimulatorFrameworkBridge-iOS"; }

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  // A fatal assertion cannot be used in a function that returns a value, so a failed stat is
  // recorded and the zeroed struct goes back to the caller.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

TEST(Staging, TheBundleHoldsTheLinkedGuestAndAnInfoPlistOfFourStrings) {
  ScratchDirectory staging("staging");
  const auto staged =
      SimulatorFrameworkBridgeStaging::stagedExecutablePath(guestPath(), "com.example.app", staging.path());
  EXPECT_EQ(staged, staging / "com.example.app/SimulatorFrameworkBridge-iOS");
  EXPECT_EQ(statOf(staged).st_ino, statOf(guestPath()).st_ino);

  const auto plist =
      vn::testing::runCommand({"/usr/bin/plistutil", "-i", staging / "com.example.app/Info.plist", "-f", "xml"});
  ASSERT_EQ(plist.status, 0) << plist.errorOutput;
  std::size_t keys = 0;
  // The search resumes at at + 1 because from at itself it would find the same key again and never
  // end.
  for (auto at = plist.output.find("<key>"); at != std::string::npos; at = plist.output.find("<key>", at + 1)) ++keys;
  EXPECT_EQ(keys, 4u) << plist.output;
  for (const auto& [key, value] : {std::pair{"CFBundleExecutable", "SimulatorFrameworkBridge-iOS"},
                                   std::pair{"CFBundleIdentifier", "com.example.app"},
                                   std::pair{"CFBundlePackageType", "APPL"}, std::pair{"CFBundleVersion", "1"}}) {
    // Key and value are matched as one piece of text, which ties the value to its own key and to
    // the string type. It also relies on plistutil putting one newline and one tab between them.
    EXPECT_NE(plist.output.find(std::string("<key>") + key + "</key>\n\t<string>" + value + "</string>"),
              std::string::npos)
        << key << "\n"
        << plist.output;
  }
}

TEST(Staging, AcrossFileSystemsTheGuestIsCopied) {
  // The existence check comes first so that statOf is not asked about a missing /dev/shm, which
  // would fail the test instead of skipping it.
  if (!std::filesystem::is_directory("/dev/shm") || statOf("/dev/shm").st_dev == statOf(guestPath()).st_dev) {
    GTEST_SKIP() << "no second file system to stage on";
  }
  ScratchDirectory staging("/dev/shm", "staging");
  const auto staged = SimulatorFrameworkBridgeStaging::stagedExecutablePath(guestPath(), "a", staging.path());
  EXPECT_NE(statOf(staged).st_ino, statOf(guestPath()).st_ino);
  EXPECT_NE(statOf(staged).st_mode & S_IXUSR, 0u);
  EXPECT_EQ(contents(staged), contents(guestPath()));
}

TEST(Staging, FileSystemFailuresPassThrough) {
  ScratchDirectory staging("staging");
  std::filesystem::create_directories(staging / "taken");
  // The temporary stream closes at the end of this statement, so the file already holds the
  // guest's place when staging starts.
  std::ofstream(staging / "taken/SimulatorFrameworkBridge-iOS") << "in the way";
  EXPECT_THROW(SimulatorFrameworkBridgeStaging::stagedExecutablePath(guestPath(), "taken", staging.path()),
               std::filesystem::filesystem_error);
  // A fresh identifier keeps this failure apart from the one above: here the source is absent and
  // the destination is free.
  EXPECT_THROW(SimulatorFrameworkBridgeStaging::stagedExecutablePath(staging / "missing", "b", staging.path()),
               std::filesystem::filesystem_error);
}

}  // namespace
