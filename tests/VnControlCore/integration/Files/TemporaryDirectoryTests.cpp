/*
 * Checks the life of the directories TemporaryDirectory hands out, the search for the single item
 * in each subdirectory, and the file URL text used in log lines and errors. Each value has a root
 * of its own below TMPDIR or, failing that, the per-user directory; temporaryDirectory() and
 * withTemporaryDirectory() create directories inside that root, and cleanOnExit() removes it.
 * TMPDIR must be set before the value is constructed, since the root is chosen and created then. A
 * recording logger lets the tests compare what each step reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "VnControlCore/Files/StorageUtilsError.h"
#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnControlCore/Files/TemporaryDirectoryError.h"
#include "VnControlCore/Text/FileURL.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/UUID.h"

namespace {

using vn::testing::thrown;

namespace fs = std::filesystem;
using vn::fileURLText;
using vn::Task;
using vn::TemporaryDirectory;
using vn::testing::RecordingLogger;
using vn::testing::runTask;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;
using Level = vn::ControlCoreLogLevel;
using Line = RecordingLogger::Line;

// Parsing alone might accept other spellings, so the text must also equal what the parsed value
// prints.
bool isCanonicalUUID(const std::string& text) {
  auto uuid = vnp::fnd::UUID::fromString(text);
  return uuid && uuid->UUIDString() == text;
}

// The scratch directory comes first because TMPDIR takes its path, and it is destroyed last, after
// TMPDIR has been restored. Create the fixture before a TemporaryDirectory that should live in it.
struct Fixture {
  ScratchDirectory scratch;
  ScopedEnvironment tmpdir{"TMPDIR", scratch.path().c_str()};
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST(TemporaryDirectory, EachValueHasItsOwnRootBelowTMPDIR) {
  Fixture fixture;
  TemporaryDirectory first(fixture.logger);
  TemporaryDirectory second(fixture.logger);
  for (const auto* directory : {&first, &second}) {
    const fs::path root = directory->rootTemporaryDirectory();
    // Both roots share the ZEB folder and differ only in the UUID below it.
    EXPECT_EQ(root.parent_path(), fs::path(fixture.scratch.path()) / "ZEB");
    EXPECT_TRUE(isCanonicalUUID(root.filename())) << root;
    EXPECT_TRUE(fs::is_directory(root));
  }
  EXPECT_NE(first.rootTemporaryDirectory(), second.rootTemporaryDirectory());
  EXPECT_TRUE(fixture.logger->lines().empty());
}

TEST(TemporaryDirectory, WithoutAUsableTMPDIRTheRootIsInThePerUserDirectory) {
  const auto userDirectory = TemporaryDirectory::userDirectoryPath();
  ASSERT_TRUE(userDirectory);
  // For effective user 1000 this is "/tmp/vnsim-1000/", with the final slash.
  EXPECT_EQ(*userDirectory, "/tmp/vnsim-" + std::to_string(::geteuid()) + "/");
  auto logger = std::make_shared<RecordingLogger>();
  // An unset and an empty TMPDIR must lead to the same place. The cast gives both elements one
  // type, without which the list's type could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnvironment tmpdir("TMPDIR", value);
    TemporaryDirectory directory(logger);
    const fs::path root = directory.rootTemporaryDirectory();
    EXPECT_TRUE(root.is_absolute()) << root;
    EXPECT_EQ(root.parent_path(), fs::path(*userDirectory) / "ZEB");
    EXPECT_TRUE(fs::is_directory(root));
    // This root lies outside any scratch directory, so the test has to remove it itself.
    directory.cleanOnExit();
  }
}

TEST(TemporaryDirectory, HandsOutCreatedAndMerelyNamedDirectories) {
  Fixture fixture;
  TemporaryDirectory directory(fixture.logger);
  const fs::path created = directory.temporaryDirectory();
  EXPECT_EQ(created.parent_path(), directory.rootTemporaryDirectory());
  EXPECT_TRUE(isCanonicalUUID(created.filename()));
  EXPECT_TRUE(fs::is_directory(created));
  EXPECT_EQ(fixture.logger->lines(), (std::vector<Line>{{Level::info, "Creating Temp Dir " + fileURLText(created)}}));

  fixture.logger->clear();
  // Only a name is handed out here: nothing is created and nothing is logged, unlike the call
  // above.
  const fs::path named = directory.ephemeralTemporaryDirectory();
  EXPECT_EQ(named.parent_path(), directory.rootTemporaryDirectory());
  EXPECT_FALSE(fs::exists(named));
  EXPECT_NE(named, created);
  EXPECT_TRUE(fixture.logger->lines().empty());
}

TEST(TemporaryDirectory, ADirectoryThatCannotBeMadeIsAFailure) {
  Fixture fixture;
  // With a plain file as TMPDIR, no directory can be created below it. This value overrides the
  // fixture's until the test ends.
  const std::string file = fixture.scratch.write("plain", "not a directory");
  ScopedEnvironment tmpdir("TMPDIR", file.c_str());
  TemporaryDirectory directory(fixture.logger);
  // The constructor does not throw when its root cannot be made. It logs one error, and the value
  // still tells which root it had chosen.
  ASSERT_EQ(fixture.logger->lines().size(), 1u);
  EXPECT_EQ(fixture.logger->lines()[0].level, Level::error);
  EXPECT_TRUE(fixture.logger->lines()[0].message.starts_with("Failed to create temporary directory " +
                                                             fileURLText(directory.rootTemporaryDirectory()) + ": "));

  fixture.logger->clear();
  {
    // Asking for a directory does throw. The error carries the path that was to be made and the
    // underlying cause.
    auto error = thrown<vn::TemporaryDirectoryError>([&] { directory.temporaryDirectory(); });
    const auto& failed = std::get<vn::TemporaryDirectoryError::CreationFailed>(error.value());
    EXPECT_EQ(failed.directory.parent_path(), directory.rootTemporaryDirectory());
    EXPECT_TRUE(failed.underlying);
    EXPECT_EQ(error.description(), "Failed to create Temp Dir " + fileURLText(failed.directory));
  }
  ASSERT_EQ(fixture.logger->messages().size(), 2u);
  EXPECT_TRUE(fixture.logger->messages()[1].starts_with("Failed to create Temp Dir ")) << fixture.logger->messages()[1];

  bool ran = false;
  auto body = [&ran](fs::path) -> Task<int> {
    ran = true;
    co_return 1;
  };
  // The directory is made before the body is started, so the failure reaches the caller and the
  // body never runs.
  EXPECT_THROW(runTask(directory.withTemporaryDirectory<int>(body)), vn::TemporaryDirectoryError);
  EXPECT_FALSE(ran);
}

TEST(TemporaryDirectory, ABodysDirectoryLivesExactlyAsLongAsTheBody) {
  Fixture fixture;
  TemporaryDirectory directory(fixture.logger);
  fs::path seen;
  // The path is carried out through seen, so that the test can look for the directory after the
  // body has ended. The captures of a coroutine lambda stay in the closure, which therefore has to
  // outlive the task.
  auto body = [&seen](fs::path path) -> Task<int> {
    seen = path;
    EXPECT_TRUE(fs::is_directory(path));
    co_return 42;
  };
  EXPECT_EQ(runTask(directory.withTemporaryDirectory<int>(body)), 42);
  EXPECT_EQ(seen.parent_path(), directory.rootTemporaryDirectory());
  EXPECT_FALSE(fs::exists(seen));
  EXPECT_EQ(fixture.logger->messages(), (std::vector<std::string>{"Creating Temp Dir " + fileURLText(seen),
                                                                  "Deleted Temp Dir " + fileURLText(seen)}));

  // A failing body: its own error, and the directory still goes.
  auto failing = [&seen](fs::path path) -> Task<void> {
    seen = path;
    // The co_return after this throw is never reached, but it makes the lambda a coroutine. The
    // error is thus raised while the task runs, not by the call that creates it.
    throw std::runtime_error("body failed");
    co_return;
  };
  {
    auto error = thrown<std::runtime_error>([&] { runTask(directory.withTemporaryDirectory<void>(failing)); });
    EXPECT_STREQ(error.what(), "body failed");
  }
  EXPECT_FALSE(fs::exists(seen));

  // A body that removes its directory itself: the result stands, the failed removal is logged.
  fixture.logger->clear();
  auto removing = [](fs::path path) -> Task<std::string> {
    // With the directory already gone, the removal after the body fails. That failure goes to the
    // log and does not replace the body's result.
    fs::remove(path);
    co_return "done";
  };
  EXPECT_EQ(runTask(directory.withTemporaryDirectory<std::string>(removing)), "done");
  ASSERT_EQ(fixture.logger->messages().size(), 2u);
  EXPECT_TRUE(fixture.logger->messages()[1].starts_with("Failed to delete Temp Dir file://"))
      << fixture.logger->messages()[1];
}

TEST(TemporaryDirectory, CleaningTwiceReportsTheSecondAsAFailureAndTheValueStaysUsable) {
  Fixture fixture;
  TemporaryDirectory directory(fixture.logger);
  directory.temporaryDirectory();
  // Drops the creation line, so that only what the two cleanups report is compared.
  fixture.logger->clear();
  const std::string root = fileURLText(directory.rootTemporaryDirectory());
  directory.cleanOnExit();
  directory.cleanOnExit();
  EXPECT_FALSE(fs::exists(directory.rootTemporaryDirectory()));
  EXPECT_EQ(fixture.logger->lines(),
            (std::vector<Line>{
                {Level::debug, "Successfully removed temporal directory: " + root},
                {Level::error, "Couldn't remove temporary directory: " + root + " (No such file or directory)"}}));
  // The missing root is made again on the way.
  EXPECT_TRUE(fs::is_directory(directory.temporaryDirectory()));
}

TEST(TemporaryDirectory, FindsTheSingleItemOfEachSubdirectory) {
  ScratchDirectory scratch;
  fs::create_directory(scratch / "empty");
  // A folder without subdirectories gives an empty result, not an error.
  EXPECT_TRUE(TemporaryDirectory::files(scratch / "empty").empty());

  const std::string top = scratch / "top";
  // A hidden file counts as the single item of its subdirectory.
  const std::set<fs::path> expected = {scratch.write("top/a/only", ""), scratch.write("top/b/.hidden", "")};
  const auto found = TemporaryDirectory::files(top);
  // The order of the results is not fixed, so they are compared as a set. The size is checked as
  // well, because a set would hide a duplicate.
  EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), expected);
  EXPECT_EQ(found.size(), 2u);
}

TEST(TemporaryDirectory, SubdirectorySearchFailuresNameTheirEntry) {
  using vn::StorageUtilsError;
  ScratchDirectory scratch;
  // Returns the error raised for a directory. If none is raised, the test is marked as failed and
  // a substitute error is returned, since the lambda must return one type on each path.
  auto failure = [](const fs::path& directory) {
    try {
      TemporaryDirectory::files(directory);
    } catch (const StorageUtilsError& error) {
      return error;
    }
    ADD_FAILURE() << "no error for " << directory;
    return StorageUtilsError(StorageUtilsError::NotExactlyOneFile{{}});
  };

  auto missing = failure(scratch / "missing");
  EXPECT_EQ(std::get<StorageUtilsError::DirectoryListFailed>(missing.value()).directory, scratch / "missing");
  EXPECT_EQ(missing.description(), "Failed to list files in directory " + fileURLText(scratch / "missing"));

  const std::string file = scratch.write("withFile/plain", "");
  // An entry that is not a folder is listed like one and fails, so the error names the file and
  // not the folder searched.
  auto plain = failure(scratch / "withFile");
  EXPECT_EQ(std::get<StorageUtilsError::DirectoryListFailed>(plain.value()).directory, file);

  const std::set<fs::path> pair = {scratch.write("withPair/sub/one", ""), scratch.write("withPair/sub/two", "")};
  auto two = failure(scratch / "withPair");
  const auto& found = std::get<StorageUtilsError::NotExactlyOneFile>(two.value()).found;
  EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), pair);
  // The text lists the items in the order found, which is not fixed, so the expected text is built
  // from the error's own list.
  EXPECT_EQ(two.description(),
            "Expected one top level file, found 2: [" + fileURLText(found[0]) + ", " + fileURLText(found[1]) + "]");

  // An empty subdirectory is an error too, while an empty top folder is not.
  fs::create_directories(scratch / "withEmpty/sub");
  EXPECT_EQ(failure(scratch / "withEmpty").description(), "Expected one top level file, found 0: []");
}

TEST(FileURL, PercentEncodesWhatAURLPathCannotHold) {
  EXPECT_EQ(fileURLText("/tmp/ZEB/ABC-1"), "file:///tmp/ZEB/ABC-1");
  // Encoding works byte by byte: the two bytes C3 BC become %C3%BC and the space %20. The percent
  // sign itself becomes %25, so that it cannot be read as the start of an escape.
  EXPECT_EQ(fileURLText("/tmp/a b/\xC3\xBC%#?"), "file:///tmp/a%20b/%C3%BC%25%23%3F");
  // These characters may stand in a URL path as they are, so they must come through unchanged.
  EXPECT_EQ(fileURLText("/x/~user/@:+,;=&$!'()*"), "file:///x/~user/@:+,;=&$!'()*");
}

}  // namespace
