// Host paths as another process must be given them: absolute, and resolved through the links that
// exist now, in a folder of real items and links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "VnControlCore/Files/HostPath.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedWorkingDirectory.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

namespace fs = std::filesystem;
using vn::canonicalHostPath;
using vn::canonicalPlatformPath;
using vn::HostPathError;
using vn::testing::ScopedEnvironment;
using vn::testing::ScopedWorkingDirectory;
using vn::testing::ScratchDirectory;

TEST(HostPath, RelativePathsAreMadeAbsoluteAndResolvedAgainstThisProcesssDirectory) {
  ScratchDirectory folder("hp");
  const std::string here = folder.path();
  folder.write("real/item.txt", "x");
  fs::create_directory_symlink("real", here + "/link");
  fs::create_symlink(here + "/link/item.txt", here + "/absolute-link");
  fs::create_symlink("loop", here + "/loop");
  fs::create_symlink("real/item.txt", here + "/flink");
  ScopedWorkingDirectory inFolder(here);
  struct Case {
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"real/item.txt", here + "/real/item.txt"},
      {"./real/../real/item.txt", here + "/real/item.txt"},
      // Links resolve to their targets, relative and absolute ones alike, and the name is the target's.
      {"link", here + "/real"},
      {"link/item.txt", here + "/real/item.txt"},
      {"absolute-link", here + "/real/item.txt"},
      {here + "/link/", here + "/real"},
      // What is missing keeps its spelling below the part that exists.
      {"link/new/out.txt/", here + "/real/new/out.txt"},
      // The system refuses ".." after a missing folder; a lexical reduction would name real/item.txt.
      // Such a path is kept whole: no link resolved, its final slash kept.
      {"real/missing/../item.txt", here + "/real/missing/../item.txt"},
      {"link/missing/../item.txt/", here + "/link/missing/../item.txt/"},
      // A file named as a folder is refused by the system too, and is not turned into the file.
      {"real/item.txt/", here + "/real/item.txt/"},
      {"flink/", here + "/flink/"},
      {"flink/.", here + "/flink/."},
      // A loop cannot be resolved: absolute, as given.
      {"loop/x", here + "/loop/x"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalHostPath(c.given), c.expected) << c.given;
}

TEST(HostPath, ARelativePathInARemovedDirectoryIsRefusedAndNamed) {
  ScratchDirectory parent("hp");
  const std::string gone = parent / "gone";
  fs::create_directory(gone);
  ScopedWorkingDirectory inGone(gone);
  fs::remove(gone);
  auto error = vn::testing::thrown<HostPathError>([] { canonicalHostPath("Demo.app"); });
  ASSERT_TRUE(error.is<HostPathError::WorkingDirectoryUnavailable>());
  EXPECT_NE(error.description().find("Demo.app"), std::string::npos) << error.description();
  EXPECT_EQ(canonicalHostPath(parent.path()), parent.path());
}

// Only a platform path is placed below the platform root, and only when asked for as one.
TEST(HostPath, APlatformPathIsPlacedBelowThePlatformRootOnlyWhenAskedFor) {
  ScratchDirectory root("hp");
  root.write("Applications/Xcode.app/Contents/Developer/marker", "");
  fs::create_directories(root / "var/db");
  fs::create_directory_symlink("../../Applications/Xcode.app/Contents/Developer", root / "var/db/xcode_select_link");
  ScopedEnvironment platform("VNSIM_PLATFORM_ROOT", root.path().c_str());
  const std::string developer = root / "Applications/Xcode.app/Contents/Developer";
  EXPECT_EQ(canonicalPlatformPath("/var/db/xcode_select_link"), developer);
  EXPECT_EQ(canonicalPlatformPath("/Applications/Xcode.app/Contents/Developer/marker/"),
            root / "Applications/Xcode.app/Contents/Developer/marker/");
  EXPECT_EQ(canonicalPlatformPath(developer), developer);
  EXPECT_EQ(canonicalHostPath("/var/db/xcode_select_link"), "/var/db/xcode_select_link");
  EXPECT_EQ(canonicalPlatformPath(""), "");
}

}  // namespace
