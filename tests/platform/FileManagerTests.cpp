/*
 * Exercises the file helpers in vnp::fnd against real files: listing, attributes, bounded reads,
 * directory creation, atomic writes and removal. Each test builds its own scratch directory, acts
 * through the helpers, and checks many of the results through std::filesystem so that a helper
 * isn't its own witness. Failures come back as an empty or false result, with details in an
 * optional ErrorRef that the caller passes by address.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/FileManager.h"

namespace {

namespace fnd = vnp::fnd;
using vn::testing::ScratchDirectory;

TEST(FileManager, ListsAndDescribesItems) {
  ScratchDirectory scratch("filemanager");
  scratch.write("a.txt", "abc");
  std::filesystem::create_directory(scratch / "folder");
  std::filesystem::create_symlink("a.txt", scratch / "link");
  std::vector<std::string> names = *fnd::contentsOfDirectory(scratch.path());
  // Directory iteration has no guaranteed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "folder", "link"}));
  fnd::ErrorRef error;
  EXPECT_FALSE(fnd::contentsOfDirectory(scratch / "missing", &error));
  EXPECT_EQ(error->code(), ENOENT);

  // File timestamps can come from a coarser clock than system_clock, so the five seconds of slack
  // keep a fresh file from seeming older than the test.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  const fnd::FileAttributes file = *fnd::attributesOfItem(scratch / "a.txt");
  EXPECT_EQ(file.type, fnd::FileType::regular);
  EXPECT_EQ(file.size, 3u);
  EXPECT_GT(file.modificationDate, before);
  // The link points to a regular file, so this holds only if the attributes describe the link
  // itself.
  EXPECT_EQ(fnd::attributesOfItem(scratch / "link")->type, fnd::FileType::symbolicLink);
  EXPECT_EQ(fnd::attributesOfItem(scratch / "folder")->type, fnd::FileType::directory);
}

TEST(FileManager, ReadsOnlyRegularFilesWithinTheLimit) {
  ScratchDirectory scratch("filemanager");
  scratch.write("a.txt", "abcdef");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0644), 0);
  // The limit is inclusive: six bytes pass with a limit of 6 and fail with 5.
  EXPECT_EQ(fnd::contentsOfFile(scratch / "a.txt", 6), "abcdef");
  fnd::ErrorRef error;
  EXPECT_FALSE(fnd::contentsOfFile(scratch / "a.txt", 5, &error));
  EXPECT_EQ(error->localizedDescription(), "larger than the limit of 5 bytes");
  EXPECT_FALSE(fnd::contentsOfFile(scratch / "fifo", 6, &error));
  EXPECT_EQ(error->localizedDescription(), "not a regular file");
  EXPECT_FALSE(fnd::contentsOfFile(scratch.path(), 6));
}

TEST(FileManager, MakesWritesAndRemoves) {
  ScratchDirectory scratch("filemanager");
  const std::string deep = scratch / "x/y/z";
  EXPECT_FALSE(fnd::createDirectory(deep, false));
  EXPECT_TRUE(fnd::createDirectory(deep, true));
  EXPECT_TRUE(fnd::createDirectory(deep, true));
  // A regular file stands where a parent directory is needed, so even creating intermediates can't
  // succeed.
  EXPECT_FALSE(fnd::createDirectory(scratch.write("file", "") + "/below", true));

  EXPECT_TRUE(fnd::writeAtomically(deep + "/report", "first"));
  EXPECT_TRUE(fnd::writeAtomically(deep + "/report", "second"));
  EXPECT_EQ(*fnd::contentsOfFile(deep + "/report", 100), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(deep), {}), 1);  // no temporary left behind
  EXPECT_FALSE(fnd::writeAtomically(scratch / "missing/report", "x"));

  std::filesystem::create_symlink(deep + "/report", scratch / "link");
  EXPECT_TRUE(fnd::removeItem(scratch / "link"));
  EXPECT_TRUE(std::filesystem::exists(deep + "/report"));
  EXPECT_TRUE(fnd::removeItem(deep + "/report"));
  fnd::ErrorRef error;
  EXPECT_FALSE(fnd::removeItem(deep + "/report", &error));
  EXPECT_EQ(error->code(), ENOENT);
  EXPECT_TRUE(fnd::removeItem(deep));
}

TEST(FileManager, PlatformPathsLieBelowThePlatformRoot) {
  ScratchDirectory root("platformroot");
  vn::testing::ScopedEnvironment variable("VNSIM_PLATFORM_ROOT", root.path().c_str());
  EXPECT_TRUE(fnd::createDirectory("/Library/Logs/DiagnosticReports", true));
  EXPECT_TRUE(fnd::writeAtomically("/Library/Logs/DiagnosticReports/a.crash", "x"));
  // Looks under the scratch root directly, proving that the absolute path was redirected there.
  EXPECT_TRUE(std::filesystem::exists(root / "Library/Logs/DiagnosticReports/a.crash"));
  EXPECT_TRUE(fnd::isReadableFile("/Library/Logs/DiagnosticReports/a.crash"));
}

}  // namespace
