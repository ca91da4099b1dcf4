// The admin tool finds its developer directory through the selection link as the library does:
// below the platform root, every link on the way resolved, and only a link that leads to a
// developer directory selects one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace {

namespace fs = std::filesystem;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;

const std::string kRoot = VN_BUILD_DIR "/platform-root";

struct LinkCase {
  const char* name;
  const char* target;  // nullptr: no link at all
  bool selects;
};

TEST(SelectionLink, OnlyALinkToADeveloperDirectorySelectsOne) {
  const LinkCase cases[] = {
      {"a developer directory reached through a linked Xcode", "../../Applications/Xcode.app/Contents/Developer", true},
      {"no link", nullptr, false},
      {"a link that leads nowhere", "../../Applications/Gone.app/Contents/Developer", false},
      {"a link to the root", "/", false},
  };
  ScopedEnvironment developerDir("DEVELOPER_DIR", nullptr);
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // The built root's frameworks and profiles; an Xcode that is itself a link to the built one.
    ScratchDirectory root("root");
    fs::create_directory_symlink(kRoot + "/Library", root / "Library");
    fs::create_directories(root / "Applications");
    fs::create_directory_symlink(kRoot + "/Applications/Xcode.app", root / "Applications/Xcode.app");
    fs::create_directories(root / "var/db");
    if (item.target) fs::create_symlink(item.target, root / "var/db/xcode_select_link");
    ScratchDirectory set("set");
    ScopedEnvironment platform("VNSIM_PLATFORM_ROOT", root.path().c_str());

    const auto listed = vn::testing::runCommand({VN_BUILD_DIR "/standin/tools/vnsim", "list", set.path()});
    if (item.selects) {
      EXPECT_EQ(listed.status, 0) << listed.errorOutput;
    } else {
      EXPECT_EQ(listed.status, 1);
      EXPECT_NE(
          listed.errorOutput.find("no developer directory is selected: the link " + root / "var/db/xcode_select_link"),
          std::string::npos)
          << listed.errorOutput;
    }
  }
}

}  // namespace
