/*
 * Tests how platform paths are mapped below a root directory, and the path functions of vnp::fnd,
 * first as pure text and then against real files. Most text checks are tables of input and
 * expected result, with the input printed on failure. The file system tests build their tree in a
 * scratch directory, and the last one makes that directory the platform root to show that look-ups
 * go through the mapping.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/Path.h"
#include "vnp/paths/Paths.h"

namespace {

using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;

TEST(PlatformRootMapping, MapsPlatformPathsOnly) {
  // The root ends in a slash on purpose: "/Library" must still become "/opt/root/Library", without
  // a doubled slash.
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", "/opt/root/");
  struct Case {
    const char* path;
    const char* host;
  } cases[] = {
      {"/Library/Developer/PrivateFrameworks/CoreSimulator.framework",
       "/opt/root/Library/Developer/PrivateFrameworks/CoreSimulator.framework"},
      {"/Library", "/opt/root/Library"},
      {"/System/Library/PrivateFrameworks", "/opt/root/System/Library/PrivateFrameworks"},
      {"/Applications/Xcode.app/Contents/Developer", "/opt/root/Applications/Xcode.app/Contents/Developer"},
      {"/var/db/xcode_select_link", "/opt/root/var/db/xcode_select_link"},
      {"/usr/bin/xcode-select", "/opt/root/usr/bin/xcode-select"},
      {"/usr/bin/lipo", "/opt/root/usr/bin/lipo"},
      {"/usr/bin/xctrace", "/opt/root/usr/bin/xctrace"},
      // Same beginning, different name: not the platform's.
      {"/LibraryX/a", "/LibraryX/a"},
      {"/usr/bin/lipo2", "/usr/bin/lipo2"},
      {"/var/db/other", "/var/db/other"},
      // Real host paths stay real.
      {"/usr/bin/tail", "/usr/bin/tail"},
      {"/dev/null", "/dev/null"},
      {"/tmp/Library/x", "/tmp/Library/x"},
      {"Library/Developer", "Library/Developer"},
      {"", ""},
      // Decided on the standardised path, so ".." can neither smuggle a host path in nor out.
      {"//Library//Developer/", "/opt/root/Library/Developer"},
      {"/usr/bin/../../Library/x", "/opt/root/Library/x"},
      {"/Library/../etc/passwd", "/Library/../etc/passwd"},
      {"/Library/../../../etc", "/Library/../../../etc"},
  };
  // The standardised form decides, but an unmapped path comes back as given:
  // "/usr/bin/../../Library/x" reduces to "/Library/x" and is mapped, while
  // "/Library/../etc/passwd" reduces to "/etc/passwd" and is returned with its ".." intact.
  for (const auto& c : cases) EXPECT_EQ(vnp::paths::host(c.path), c.host) << c.path;
}

TEST(PlatformRootMapping, FallsBackToTheBuiltRoot) {
  // The cast gives both list elements the same type, without which the loop's list could not be
  // deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnvironment root("VNSIM_PLATFORM_ROOT", value);
    // The root is joined at compile time by literal concatenation, so VN_BUILD_DIR has to be a
    // string literal.
    EXPECT_EQ(vnp::paths::platformRoot(), VN_BUILD_DIR "/platform-root");
    EXPECT_EQ(vnp::paths::host("/Library"), VN_BUILD_DIR "/platform-root/Library");
  }
}

// The extension is what follows the last dot of the last component: "archive.tar.gz" gives "gz", a
// dot in a parent directory does not count, and the leading dot of ".profile" starts no extension.
// Trailing slashes are ignored, yet removing an extension keeps inner ones: "a//b.c" becomes
// "a//b", while its parent is "a".
TEST(PathText, ComponentsAndExtensions) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutExtension;
    const char* parent;
  } cases[] = {
      {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp/scratch", "/tmp"},
      {"/tmp/scratch", "scratch", "", "/tmp/scratch", "/tmp"},
      {"/tmp/lock/", "lock", "", "/tmp/lock", "/tmp"},
      {"/tmp/", "tmp", "", "/tmp", "/"},
      {"/tmp", "tmp", "", "/tmp", "/"},
      {"/", "/", "", "/", "/"},
      {"", "", "", "", ""},
      {"scratch.tiff", "scratch.tiff", "tiff", "scratch", ""},
      {"scratch///", "scratch", "", "scratch", ""},
      {"a//b.c", "b.c", "c", "a//b", "a"},
      {"/x/CoreSimulator.framework", "CoreSimulator.framework", "framework", "/x/CoreSimulator", "/x"},
      {"/tmp/archive.tar.gz", "archive.tar.gz", "gz", "/tmp/archive.tar", "/tmp"},
      {"/tmp/.profile", ".profile", "", "/tmp/.profile", "/tmp"},
      {"/a.b/c", "c", "", "/a.b/c", "/a.b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vnp::fnd::lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(vnp::fnd::pathExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(vnp::fnd::deletingPathExtension(c.path), c.withoutExtension) << c.path;
    EXPECT_EQ(vnp::fnd::deletingLastPathComponent(c.path), c.parent) << c.path;
  }
}

TEST(PathText, AppendingAndStandardizing) {
  EXPECT_EQ(vnp::fnd::appendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(vnp::fnd::appendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(vnp::fnd::appendingPathComponent("/", "scratch.tiff"), "/scratch.tiff");
  EXPECT_EQ(vnp::fnd::appendingPathComponent("", "scratch.tiff"), "scratch.tiff");
  // Slashes at the joint collapse to one and the trailing one goes, but appending does not resolve
  // "..", as the "/Dev" case below shows.
  EXPECT_EQ(vnp::fnd::appendingPathComponent("/tmp//", "/a/b/"), "/tmp/a/b");
  EXPECT_EQ(vnp::fnd::appendingPathComponent("/tmp", ""), "/tmp");
  EXPECT_EQ(vnp::fnd::appendingPathComponent("/Dev", "../Shared/Kit.framework"), "/Dev/../Shared/Kit.framework");

  // Fixes what "~" stands for, so the expected values do not depend on who runs the test.
  ScopedEnvironment home("HOME", "/home/tester");
  struct Case {
    const char* path;
    const char* standardized;
  } cases[] = {
      {"/Dev/../Shared/Kit.framework", "/Shared/Kit.framework"},
      {"/a/./b//c/", "/a/b/c"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"~", "/home/tester"},
      {"~/Library", "/home/tester/Library"},
      {"a/../b", "a/../b"},  // relative paths keep their parent references
      {"./a/b", "a/b"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(vnp::fnd::standardizingPath(c.path), c.standardized) << c.path;
  // A name after the tilde is looked up as a user, so this expects root's home to be /root; an
  // unknown user leaves the path as it was.
  EXPECT_EQ(vnp::fnd::expandingTildeInPath("~root/x"), "/root/x");
  EXPECT_EQ(vnp::fnd::expandingTildeInPath("~no-such-user-here/x"), "~no-such-user-here/x");
}

TEST(PathFileSystem, ExistenceAndSymbolicLinks) {
  ScratchDirectory scratch;
  // The scratch directory may itself lie behind a link, so resolved results are compared with its
  // canonical path.
  const std::string real = std::filesystem::canonical(scratch.path()).string();
  scratch.write("dir/file", "x");
  // The target is relative and is read from the link's own directory, not from the working
  // directory.
  std::filesystem::create_directory_symlink("dir", scratch / "link");
  std::filesystem::create_symlink("missing", scratch / "dangling");

  bool isDirectory = false;
  EXPECT_TRUE(vnp::fnd::fileExists(scratch / "dir", isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(vnp::fnd::fileExists(scratch / "link/file", isDirectory));
  // The flag was true after the call before, so this also shows that a plain file resets it.
  EXPECT_FALSE(isDirectory);
  // Existence is that of the target: a link whose target is missing counts as absent.
  EXPECT_FALSE(vnp::fnd::fileExists(scratch / "dangling"));
  EXPECT_FALSE(vnp::fnd::fileExists(scratch / "nothing"));

  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath(scratch / "link/file"), real + "/dir/file");
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath(scratch / "link/"), real + "/dir");
  // What does not exist comes back standardised, not resolved.
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath(scratch / "nothing/./x/"), scratch / "nothing/x");
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath("rel/./x"), "rel/x");
}

TEST(PathFileSystem, PlatformPathsAreSeenThroughTheRoot) {
  ScratchDirectory scratch;
  scratch.write("Applications/Xcode.app/Contents/Developer/marker", "");
  std::filesystem::create_directories(scratch / "var/db");
  // The two ".." climb from var/db to the scratch directory, so the link stays valid wherever that
  // directory is.
  std::filesystem::create_directory_symlink("../../Applications/Xcode.app/Contents/Developer",
                                            scratch / "var/db/xcode_select_link");
  ScopedEnvironment root("VNSIM_PLATFORM_ROOT", scratch.path().c_str());
  const std::string real = std::filesystem::canonical(scratch.path()).string();

  EXPECT_TRUE(vnp::fnd::fileExists("/Applications/Xcode.app/Contents/Developer/marker"));
  EXPECT_FALSE(vnp::fnd::fileExists("/Applications/Other.app"));
  // The link resolves to a real host path, which later look-ups use unmapped.
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"),
            real + "/Applications/Xcode.app/Contents/Developer");
  // A path with nothing behind it in the root comes back in its platform form, without the root
  // put in front.
  EXPECT_EQ(vnp::fnd::resolvingSymlinksInPath("/Library/Developer/CommandLineTools"),
            "/Library/Developer/CommandLineTools");
}

}  // namespace
