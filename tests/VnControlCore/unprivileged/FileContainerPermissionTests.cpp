// Root opens every folder and owns what it copies as root, so what a copy does with unreadable
// folders and with another user's set-ID programs shows only as an ordinary user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "VnControlCore/Commands/FileContainer.h"
#include "VnControlCore/Commands/FileContainerError.h"
#include "tests/support/FileTree.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::makeSocket;
using vn::testing::names;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
namespace fs = std::filesystem;
using E = FileContainerError;

// Every folder below the path opened to its owner again, so the scratch directory can go.
void openAll(const std::string& path) {
  ::chmod(path.c_str(), 0700);
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(path, error); !error && entry != fs::end(entry);
       entry.increment(error)) {
    if (entry->is_directory() && !entry->is_symlink()) ::chmod(entry->path().c_str(), 0700);
  }
}

// A copy that fails leaves nothing under its temporary name, though the folders it made took
// modes that shut their owner out: a mode-0 folder it could not enter, or a read-only one it
// completed before the failure.
TEST(FileContainerPermissionTests, AFailedCopyTakesAwayWhatItMadeWhateverTheModesOfItsFolders) {
  ScratchDirectory scratch = ScratchDirectory::shortPath("fcp");
  const std::string root = scratch / "root";
  const std::string host = scratch / "host";
  fs::create_directories(host);
  auto container = FileContainer::ContainedRoot::withBasePath(root);

  scratch.write("root/tree/a.txt", "a");
  fs::create_directories(root + "/tree/locked");
  ASSERT_EQ(::chmod((root + "/tree/locked").c_str(), 0), 0);
  const auto out = thrown<E>([&] { runTask(container->copyFromContainer("tree", host + "/got")); });
  EXPECT_TRUE(std::holds_alternative<E::CopyOutOfContainerFailed>(out.value())) << out.description();
  EXPECT_EQ(names(host), std::vector<std::string>{});
  openAll(root + "/tree");

  // Which of two entries a folder lists first is the file system's choice: the read-only folder
  // comes before the item that fails in one of the two trees.
  for (const auto& [readOnly, failing] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
    const std::string tree = "source-" + std::string(readOnly);
    scratch.write(tree + "/" + readOnly + "/inner.txt", "inner");
    makeSocket(scratch / (tree + "/" + failing));
    ASSERT_EQ(::chmod((scratch / (tree + "/" + readOnly)).c_str(), 0500), 0);
    const auto in = thrown<E>([&] { runTask(container->copyFromHost(scratch / tree, "Documents")); });
    EXPECT_TRUE(std::holds_alternative<E::CopyIntoContainerFailed>(in.value())) << in.description();
    EXPECT_EQ(names(root + "/Documents"), std::vector<std::string>{}) << tree;
    openAll(scratch / tree);
  }
  EXPECT_EQ(names(host), std::vector<std::string>{});
  openAll(root);
}

// Another user's set-user-ID program copied in is the caller's own program, without the bit.
TEST(FileContainerPermissionTests, AnotherUsersSetUserIDProgramIsCopiedInWithoutTheBit) {
  struct stat status {};
  if (::stat("/usr/bin/passwd", &status) != 0 || (status.st_mode & S_ISUID) == 0 || status.st_uid == ::getuid()) {
    GTEST_SKIP() << "no set-user-ID /usr/bin/passwd of another user here";
  }
  ScratchDirectory scratch("fcp");
  auto container = FileContainer::ContainedRoot::withBasePath(scratch / "root");
  runTask(container->copyFromHost("/usr/bin/passwd", "bin"));
  struct stat copied {};
  ASSERT_EQ(::stat((scratch / "root/bin/passwd").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_uid, ::getuid());
  EXPECT_EQ(copied.st_mode & 07777, status.st_mode & 0777);
}

}  // namespace
