/*
 * Checks a built platform tree in two ways: by reading its files and links, and by running its
 * xcode-select tool through a shell. The tests that hand the library absolute paths such as
 * /var/db/xcode_select_link first set VNSIM_PLATFORM_ROOT through a scoped object, since that
 * variable decides which tree such paths land in. Expected paths go through fs::canonical, so they
 * compare equal only to fully resolved ones.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/paths/Paths.h"

namespace {

namespace fs = std::filesystem;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;

const std::string kRoot = VN_BUILD_DIR "/platform-root";
const std::string kLegacyRoot = VN_BUILD_DIR "/platform-root-legacy";

// A status of -1 means that the command could not be started or did not exit normally, so it
// cannot be confused with an exit code, which is 0 to 255.
struct Output {
  int status = -1;
  std::string text;
};

// The command is a shell line, so paths in it are split at spaces. Its error output is merged into
// text, which is how a test can look for an error message there.
Output run(const std::string& command) {
  Output output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.text.append(buffer, count);
  // pclose waits for the shell and gives a wait status, not an exit code: on Linux an exit with 1
  // arrives as 256, which WEXITSTATUS turns back into 1.
  const int status = ::pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// An unreadable file and an absent key both give nullopt, which equals no Value, so either one
// fails the caller's comparison instead of throwing.
std::optional<vnp::cf::Value> infoValue(const std::string& plist, const char* key) {
  auto dict = vnp::fnd::dictionaryWithContentsOfFile(plist);
  if (!dict || !dict->contains(key)) return std::nullopt;
  return dict->at(key);
}

TEST(PlatformRoot, HoldsTheSelectedXcode) {
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", nullptr);
  const std::string developer = fs::canonical(kRoot + "/Applications/Xcode.app/Contents/Developer").string();
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"), developer);
  // The link is relative: from /var/db, "../.." climbs to the top of the tree. An absolute target
  // would still point into the old place after a move, which CanBeMovedWhole relies on not
  // happening.
  EXPECT_EQ(fs::read_symlink(kRoot + "/var/db/xcode_select_link"), "../../Applications/Xcode.app/Contents/Developer");

  EXPECT_EQ(infoValue("/Applications/Xcode.app/Contents/Info.plist", "CFBundleShortVersionString"),
            vnp::cf::Value("16.2"));
  EXPECT_EQ(infoValue(developer + "/Platforms/iPhoneSimulator.platform/Info.plist", "Version"), vnp::cf::Value("18.2"));
  EXPECT_TRUE(fs::is_directory(kRoot + "/Library/Logs/DiagnosticReports"));
  EXPECT_TRUE(fs::is_empty(kRoot + "/Library/Logs/DiagnosticReports"));
}

TEST(PlatformRoot, SelectorToolPrintsTheDeveloperDirectory) {
  const std::string tool = vnp::paths::host("/usr/bin/xcode-select");
  const std::string developer = fs::canonical(kRoot + "/Applications/Xcode.app/Contents/Developer").string();
  for (const char* option : {"-p", "--print-path"}) {
    auto output = run(tool + " " + option);
    EXPECT_EQ(output.status, 0) << option;
    EXPECT_EQ(output.text, developer + "\n") << option;
  }
  auto bad = run(tool + " --switch /elsewhere");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.text.find("invalid argument"), std::string::npos) << bad.text;
}

TEST(PlatformRoot, CanBeMovedWhole) {
  ScratchDirectory scratch;
  const std::string moved = scratch / "root";
  // Without copy_symlinks the links would be followed, and the selector link would become a copied
  // directory that resolves to itself.
  fs::copy(kRoot, moved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", moved.c_str());
  const std::string developer = fs::canonical(moved + "/Applications/Xcode.app/Contents/Developer").string();
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"), developer);
  auto output = run(moved + "/usr/bin/xcode-select -p");
  EXPECT_EQ(output.text, developer + "\n");
}

TEST(PlatformRoot, LegacyVariantDiffersOnlyInTheSimulatorFrameworkVersion) {
  const std::string framework = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework";
  EXPECT_EQ(infoValue(kRoot + framework + "/Resources/Info.plist", "CFBundleVersion"), vnp::cf::Value("1160.2"));
  EXPECT_EQ(infoValue(kLegacyRoot + framework + "/Resources/Info.plist", "CFBundleVersion"), vnp::cf::Value("1051.49"));
  EXPECT_EQ(infoValue(kLegacyRoot + framework + "/Resources/Info.plist", "CFBundleIdentifier"),
            vnp::cf::Value("com.apple.CoreSimulator"));
  // Everything else is the main tree's own files.
  EXPECT_EQ(fs::canonical(kLegacyRoot + framework + "/CoreSimulator"),
            fs::canonical(kRoot + framework + "/CoreSimulator"));
  EXPECT_EQ(fs::canonical(kLegacyRoot + "/Applications/Xcode.app"), fs::canonical(kRoot + "/Applications/Xcode.app"));
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", kLegacyRoot.c_str());
  // The legacy tree is the root here, yet the main tree's path is expected, because the legacy
  // Xcode.app resolves to the main one.
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"),
            fs::canonical(kRoot + "/Applications/Xcode.app/Contents/Developer").string());
  EXPECT_EQ(
      infoValue("/Library/Developer/PrivateFrameworks/CoreDevice.framework/Resources/Info.plist", "CFBundleVersion"),
      vnp::cf::Value("506.7"));
}

}  // namespace
