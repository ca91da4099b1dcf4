/*
 * Runs the container's operations on real directories and checks both their results and what they
 * leave behind. The fixture puts a container root and a host folder side by side in one scratch
 * directory, so anything that escapes the root or is left half done shows up in a listing.
 * Operations are tasks that runTask carries to their end, and refusals are caught as errors and
 * compared by kind or text. Besides plain roots the tests cover roots made of named mappings, a
 * container of provisioning profiles, and a tail that runs until it is cancelled.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Commands/FileContainer.h"
#include "VnControlCore/Commands/FileContainerError.h"
#include "VnControlCore/Commands/FileContainerTailOperation.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileTree.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/posix/Descriptor.h"

namespace {

using namespace vn;
using vn::testing::makeSocket;
using vn::testing::names;
using vn::testing::readFile;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
namespace fs = std::filesystem;
using E = FileContainerError;

// Members are initialised in the order they are declared, so scratch must stay first and container
// after root. The container is made before SetUp creates its root folder. A Unix socket address
// holds only about a hundred bytes of path, which the sockets made under root and host have to
// fit, hence the short scratch path.
class FileContainerTests : public ::testing::Test {
 protected:
  ScratchDirectory scratch = ScratchDirectory::shortPath("fc");
  std::string root = scratch / "root";
  std::string host = scratch / "host";
  std::shared_ptr<FileContainer::ContainedRoot> container = FileContainer::ContainedRoot::withBasePath(root);

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(host);
  }
};

// Documents does not exist at first, so the copy has to make it.
TEST_F(FileContainerTests, CopiesAFileInReplacingTheOldOne) {
  const std::string file = scratch.write("host/f.txt", "new");
  runTask(container->copyFromHost(file, "Documents"));
  EXPECT_EQ(readFile(root + "/Documents/f.txt"), "new");

  scratch.write("host/f.txt", "newer");
  runTask(container->copyFromHost(file, "Documents"));
  EXPECT_EQ(readFile(root + "/Documents/f.txt"), "newer");
  // The listing would also show a temporary or set-aside copy left beside the new file.
  EXPECT_EQ(names(root + "/Documents"), std::vector<std::string>{"f.txt"});
}

// The slash at the end of the host path does not change its last component, so the copy is still
// called tree. The link points to an absolute path outside the tree and must arrive with that
// target unread and unchanged.
TEST_F(FileContainerTests, CopiesATreeInWithItsLinksAsLinks) {
  scratch.write("host/tree/a/b.txt", "b");
  fs::create_symlink("/etc/hostname", host + "/tree/link");
  runTask(container->copyFromHost(host + "/tree/", "Documents"));
  EXPECT_EQ(readFile(root + "/Documents/tree/a/b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(root + "/Documents/tree/link"));
  EXPECT_EQ(fs::read_symlink(root + "/Documents/tree/link"), "/etc/hostname");
}

// A file under several names in the tree stays one file in the copy, so the copy takes no more
// room than its source; its name outside the tree is not copied.
TEST_F(FileContainerTests, CopiesATreeInWithAFileOfSeveralNamesAsOneFile) {
  const std::string first = scratch.write("host/tree/a/one.bin", std::string(1 << 20, 'x'));
  const std::vector<std::string> others{"a/two.bin", "b/three.bin", "four.bin"};
  fs::create_directories(host + "/tree/b");
  for (const auto& name : others) fs::create_hard_link(first, host + "/tree/" + name);
  fs::create_hard_link(first, host + "/outside.bin");
  runTask(container->copyFromHost(host + "/tree", "Documents"));

  struct stat copied {};
  ASSERT_EQ(::stat((root + "/Documents/tree/a/one.bin").c_str(), &copied), 0);
  // Four names were copied: one.bin and the three in others. The source file itself has five links
  // because of outside.bin, so a copy cannot count on meeting as many names as the link count
  // says.
  EXPECT_EQ(copied.st_nlink, 4u);
  for (const auto& name : others) {
    struct stat status {};
    ASSERT_EQ(::stat((root + "/Documents/tree/" + name).c_str(), &status), 0) << name;
    // The same inode number means the names share one file. Equal content alone would also hold
    // for four separate copies.
    EXPECT_EQ(status.st_ino, copied.st_ino) << name;
  }
  EXPECT_EQ(readFile(root + "/Documents/tree/four.bin"), std::string(1 << 20, 'x'));
}

// The tree holds a good file and a socket, so part of it may already be copied when the failure
// comes. That part must neither be merged into the old tree nor stay beside it.
TEST_F(FileContainerTests, AFailedCopyInLeavesTheOldItemAsItWas) {
  scratch.write("root/Documents/tree/old.txt", "old");
  scratch.write("host/tree/new.txt", "new");
  makeSocket(host + "/tree/socket");  // not copyable, even by root
  const auto error = thrown<E>([&] { runTask(container->copyFromHost(host + "/tree", "Documents")); });
  ASSERT_TRUE(std::holds_alternative<E::CopyIntoContainerFailed>(error.value()));
  EXPECT_EQ(std::get<E::CopyIntoContainerFailed>(error.value()).source, host + "/tree");
  EXPECT_EQ(std::get<E::CopyIntoContainerFailed>(error.value()).destination, "Documents");
  EXPECT_EQ(names(root + "/Documents"), std::vector<std::string>{"tree"});
  EXPECT_EQ(names(root + "/Documents/tree"), std::vector<std::string>{"old.txt"});

  const auto missing = thrown<E>([&] { runTask(container->copyFromHost(host + "/missing", "Documents")); });
  // rfind with position 0 tests for a prefix, which leaves the system's own reason at the end of
  // the message open.
  EXPECT_EQ(missing.description().rfind("Could not copy from " + host + "/missing to Documents: ", 0), 0u);
}

// The copy takes the name of the host path's last component: one that names no item of its own
// would name the destination itself, and the copy would take its place.
TEST_F(FileContainerTests, AHostPathThatNamesNoItemOfItsOwnIsNotCopiedIn) {
  scratch.write("root/Documents/kept.txt", "kept");
  scratch.write("host/dir/new.txt", "new");
  // The folder spelled with a final dot exists and has content, so the refusal must come from the
  // name and not from a missing source. The empty path is refused with the same message, with
  // nothing between the quotes.
  for (const std::string& path :
       {host + "/dir/.", host + "/dir/./", host + "/dir/.//", std::string("/"), std::string("."), std::string()}) {
    SCOPED_TRACE(path);
    const auto error = thrown<E>([&] { runTask(container->copyFromHost(path, "Documents")); });
    EXPECT_EQ(error.description(), "'" + path + "' names no item to copy in under its own name");
  }
  EXPECT_EQ(names(root), std::vector<std::string>{"Documents"});
  EXPECT_EQ(names(root + "/Documents"), std::vector<std::string>{"kept.txt"});
}

TEST_F(FileContainerTests, CopiesOutAFileIntoADirectoryAndATreeToThePathItself) {
  scratch.write("root/Documents/f.txt", "contained");
  scratch.write("host/out/deeper/f.txt", "old");
  EXPECT_EQ(runTask(container->copyFromContainer("Documents/f.txt", host + "/out/deeper")), host + "/out/deeper");
  EXPECT_EQ(readFile(host + "/out/deeper/f.txt"), "contained");
  EXPECT_EQ(runTask(container->copyFromContainer("Documents/f.txt", host + "/made/here")), host + "/made/here");
  EXPECT_EQ(readFile(host + "/made/here/f.txt"), "contained");

  scratch.write("host/docs/stale.txt", "stale");
  EXPECT_EQ(runTask(container->copyFromContainer("Documents", host + "/docs")), host + "/docs");
  // stale.txt is gone because the copied directory replaces the old one and is not merged with it.
  EXPECT_EQ(names(host + "/docs"), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(names(host), (std::vector<std::string>{"docs", "made", "out"}));

  // A directory's parent is not made for it.
  const auto error = thrown<E>([&] { runTask(container->copyFromContainer("Documents", host + "/none/docs")); });
  EXPECT_TRUE(std::holds_alternative<E::CopyOutOfContainerFailed>(error.value()));
  EXPECT_FALSE(fs::exists(host + "/none"));

  const auto missing = thrown<E>([&] { runTask(container->copyFromContainer("nothing", host)); });
  EXPECT_EQ(missing.description(), "Source path does not exist: Host File " + root + "/nothing");
}

// The socket stops the copy after the tree has been started, and the old folder on the host must
// survive with no partial copy beside it.
TEST_F(FileContainerTests, AFailedCopyOutLeavesTheOldItemAsItWas) {
  scratch.write("root/tree/ok.txt", "ok");
  makeSocket(root + "/tree/socket");
  scratch.write("host/tree/old.txt", "old");
  const auto error = thrown<E>([&] { runTask(container->copyFromContainer("tree", host + "/tree")); });
  EXPECT_TRUE(std::holds_alternative<E::CopyOutOfContainerFailed>(error.value()));
  EXPECT_EQ(names(host), std::vector<std::string>{"tree"});
  EXPECT_EQ(names(host + "/tree"), std::vector<std::string>{"old.txt"});
}

// A copy out that the resolution refuses says why rather than that nothing is there.
TEST_F(FileContainerTests, ACopyOutThatResolutionRefusesSaysWhy) {
  scratch.write("outside/secret.txt", "secret");
  scratch.write("root/a.txt", "a");
  fs::create_symlink(scratch / "outside", root + "/out");
  // Grows a path by 201 characters a round until it cannot be passed to a system call. With a
  // PATH_MAX of 4096 it ends at 1 + 21 * 201 = 4222, while each component, at 200 characters, is
  // still a valid name.
  std::string tooLong = "d";
  while (tooLong.size() < PATH_MAX) tooLong += "/" + std::string(200, 'd');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out/secret.txt", "leads out of its container through a symbolic link"},
      {tooLong, "File name too long"},
      {"a.txt/b", "Not a directory"},
      {"a.txt/", "Not a directory"},
      {"a.txt/.", "Not a directory"},
      {"nothing", "Source path does not exist"},
  };
  for (const auto& [path, reason] : cases) {
    // Shortened so that the overlong path does not fill the test's output.
    SCOPED_TRACE(path.substr(0, 40));
    const auto error = thrown<E>([&] { runTask(container->copyFromContainer(path, host + "/got")); });
    EXPECT_NE(error.description().find(reason), std::string::npos) << error.description().substr(0, 200);
  }
  // The destination folder got must not appear either, so each refusal has to come before anything
  // is made on the host.
  EXPECT_EQ(names(host), std::vector<std::string>{});
}

// A copy out makes its items on the host as cp without -p makes new ones: the set-ID and sticky
// bits go and the umask applies, to files and folders alike. A copy in keeps the modes.
TEST_F(FileContainerTests, ACopyOutMakesItsItemsAsNewOnesAndACopyInKeepsModes) {
  // The expected mode is the source's lower nine bits without those in the umask. For example
  // 06777 loses its set-ID bits to become 0777, and umask 022 leaves 0755.
  struct Case {
    mode_t mode;
    mode_t umask;
    mode_t copied;
  };
  const std::vector<Case> cases = {
      {06777, 022, 0755}, {01777, 077, 0700}, {02750, 0, 0750}, {0640, 022, 0640}, {0500, 022, 0500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << " umask " << c.umask);
    scratch.write("root/tree/inner.txt", "inner");
    ASSERT_EQ(::chmod((root + "/tree/inner.txt").c_str(), c.mode), 0);
    // The folder's mode is set after the file is written and changed, since 0640 and 0500 would
    // hinder a caller other than root from working inside it.
    ASSERT_EQ(::chmod((root + "/tree").c_str(), c.mode), 0);
    // The umask belongs to the whole process, so it reaches the copy on whatever thread it runs.
    // It is changed just around the two copies, which keeps the fixture's own files out of its
    // effect.
    const mode_t before = ::umask(c.umask);
    runTask(container->copyFromContainer("tree/inner.txt", host + "/files"));
    runTask(container->copyFromContainer("tree", host + "/tree"));
    ::umask(before);
    // Reads the permission bits together with the set-ID and sticky bits. A failed lstat gives 0,
    // which none of the cases expects, so a missing item fails the comparison.
    auto mode = [](const std::string& path) {
      struct stat status {};
      return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    };
    EXPECT_EQ(mode(host + "/files/inner.txt"), c.copied);
    EXPECT_EQ(mode(host + "/tree"), c.copied);
    EXPECT_EQ(mode(host + "/tree/inner.txt"), c.copied);
    EXPECT_EQ(readFile(host + "/tree/inner.txt"), "inner");
    ::chmod((root + "/tree").c_str(), 0700);
    ::chmod((host + "/tree").c_str(), 0700);
    // The chmod calls above give the folders back the write and search bits that some cases take
    // away, without which a caller other than root could not empty them.
    fs::remove_all(root + "/tree");
    fs::remove_all(host + "/tree");
  }
  const std::string file = scratch.write("host/in.txt", "in");
  ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
  runTask(container->copyFromHost(file, "Documents"));
  // The set-ID bits survive here because the source and the copy have the same owner and group.
  EXPECT_EQ(fs::status(root + "/Documents/in.txt").permissions(), static_cast<fs::perms>(06755));
}

// A set-ID bit grants its item's owner or group: a copy in that the caller owns keeps it only
// where the source had the same owner or group, so another user's program does not become one
// that runs as the caller (cp drops the bits too). The sticky bit stays.
TEST_F(FileContainerTests, ACopyInKeepsSetIDBitsOnlyForTheSourcesOwnOwnerAndGroup) {
  // Changing owners needs root, so the test counts on running as user and group 0, which are also
  // the owner and group of the copies.
  const std::string program = scratch.write("host/foreign/program", "program");
  const std::string folder = host + "/foreign";
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t copied;
  };
  // The sources have mode 07755. With a foreign owner and group both set-ID bits go and 01755
  // remains. Owner 0 alone keeps the set-user-ID bit, giving 05755, and group 0 alone keeps the
  // set-group-ID bit, giving 03755.
  for (const Case c : {Case{65534, 65534, 01755}, Case{0, 65534, 05755}, Case{65534, 0, 03755}}) {
    SCOPED_TRACE(::testing::Message() << c.owner << ":" << c.group);
    for (const std::string& path : {program, folder}) {
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
      // The mode is set after the owner because a change of owner can clear the set-ID bits, and
      // the case would then test nothing.
      ASSERT_EQ(::chmod(path.c_str(), 07755), 0);
    }
    runTask(container->copyFromHost(folder, "Documents"));
    EXPECT_EQ(fs::status(root + "/Documents/foreign").permissions(), static_cast<fs::perms>(c.copied));
    EXPECT_EQ(fs::status(root + "/Documents/foreign/program").permissions(), static_cast<fs::perms>(c.copied));
  }
}

// A host path that ends in "/" or "/." names a folder, as the host's own calls read it, and a
// destination that cannot hold the copy is named with what is wrong with it.
TEST_F(FileContainerTests, HostPathsAndDestinationsThatNameNoFolderAreRefusedAndSaidSo) {
  const std::string file = scratch.write("host/in.txt", "in");
  fs::create_symlink("in.txt", host + "/flink");
  scratch.write("root/Documents/a.txt", "a");
  scratch.write("root/tree/t.txt", "t");
  // The operation is stored and run later inside the loop, so that each failure is reported under
  // its label. The message is just the beginning of the expected text, and the reason is checked
  // apart from it.
  struct Case {
    std::string label;
    std::function<void()> operation;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"copy in a file named as a folder", [&] { runTask(container->copyFromHost(file + "/", "Documents")); },
       "Could not copy from " + file + "/ to Documents: "},
      {"copy in a link to a file named as a folder",
       [&] { runTask(container->copyFromHost(host + "/flink/", "Documents")); },
       "Could not copy from " + host + "/flink/ to Documents: "},
      {"copy in to a file named as a folder", [&] { runTask(container->copyFromHost(file, "Documents/a.txt/")); },
       "Could not copy from " + file + " to Documents/a.txt/: "},
      {"copy a folder out to a file named as a folder",
       [&] { runTask(container->copyFromContainer("tree", file + "/")); },
       "Could not copy from Host File " + root + "/tree to " + file + "/: "},
      {"copy a folder out to a link to a file named as a folder",
       [&] { runTask(container->copyFromContainer("tree", host + "/flink/.")); },
       "Could not copy from Host File " + root + "/tree to " + host + "/flink/.: "},
      {"copy a file out onto a file", [&] { runTask(container->copyFromContainer("Documents/a.txt", file)); },
       "Could not copy from Host File " + root + "/Documents/a.txt to " + file + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string description = thrown<E>(c.operation).description();
    EXPECT_TRUE(description.starts_with(c.message)) << description;
    EXPECT_NE(description.find("Not a directory"), std::string::npos) << description;
  }
  // An empty destination must be refused by itself, since joining a file name to it would
  // otherwise point somewhere the caller did not name.
  const auto empty = thrown<E>([&] { runTask(container->copyFromContainer("Documents/a.txt", "")); });
  EXPECT_TRUE(std::holds_alternative<E::CopyOutOfContainerFailed>(empty.value())) << empty.description();
  EXPECT_NE(empty.description().find("empty host path"), std::string::npos) << empty.description();

  // After all refusals the link, the file it points to and the container's file must be as they
  // were, which rules out an item replaced before the check.
  EXPECT_EQ(names(host), (std::vector<std::string>{"flink", "in.txt"}));
  EXPECT_EQ(readFile(file), "in");
  EXPECT_EQ(names(root + "/Documents"), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(readFile(root + "/Documents/a.txt"), "a");

  // A folder named so is a folder all the same, its trailing "/." dropped.
  runTask(container->copyFromContainer("tree", host + "/out/."));
  // The file lies directly in out because a directory's copy takes the destination path itself.
  EXPECT_EQ(readFile(host + "/out/t.txt"), "t");
}

// A removal or a move names the item by its last component: "." is no item's name (rm refuses
// it too), and a final slash names a folder. A link is still removed as the link.
TEST_F(FileContainerTests, RemovalsAndMovesRefuseAFinalDotAndASlashAfterAFile) {
  // Two links are set up, one to a folder and one to a file, because a final slash is accepted
  // after the first and refused after the second.
  scratch.write("root/Documents/a.txt", "a");
  scratch.write("root/Documents/sub/b.txt", "b");
  fs::create_symlink("sub", root + "/Documents/linked");
  fs::create_symlink("a.txt", root + "/Documents/filelink");
  // Pairs the reason expected in the message with the operation. For a move both the source and
  // the target are tried, as either can carry a bad ending.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Invalid argument", [&] { runTask(container->remove("Documents/.")); }},
      {"Invalid argument", [&] { runTask(container->remove("Documents/sub/./")); }},
      {"Not a directory", [&] { runTask(container->remove("Documents/a.txt/")); }},
      {"Not a directory", [&] { runTask(container->remove("Documents/filelink/")); }},
      {"Invalid argument", [&] { runTask(container->move("Documents/sub/.", "moved")); }},
      {"Invalid argument", [&] { runTask(container->move("Documents/sub", "Documents/sub/.")); }},
      {"Not a directory", [&] { runTask(container->move("Documents/a.txt/", "moved")); }},
      {"Not a directory", [&] { runTask(container->move("Documents/a.txt", "moved/")); }},
  };
  for (std::size_t index = 0; index < refused.size(); ++index) {
    SCOPED_TRACE(index);
    const auto error = thrown<E>(refused[index].second);
    EXPECT_NE(error.description().find(refused[index].first), std::string::npos) << error.description();
  }
  // Listed after all refusals together: one that had removed or moved something would show here as
  // a missing or an extra name.
  EXPECT_EQ(names(root), std::vector<std::string>{"Documents"});
  EXPECT_EQ(names(root + "/Documents"), (std::vector<std::string>{"a.txt", "filelink", "linked", "sub"}));
  EXPECT_EQ(names(root + "/Documents/sub"), std::vector<std::string>{"b.txt"});

  runTask(container->remove("Documents/linked/"));
  // With the slash the path could be read as the folder behind the link, so b.txt still being
  // there shows that just the link went.
  EXPECT_EQ(names(root + "/Documents/sub"), std::vector<std::string>{"b.txt"});
  runTask(container->move("Documents/sub/", "Documents/moved/"));
  runTask(container->remove("Documents/moved/"));
  EXPECT_EQ(names(root + "/Documents"), (std::vector<std::string>{"a.txt", "filelink"}));
}

// Folders are made beneath the root whatever links lie on the way, and never further below it
// than a path can name.
TEST_F(FileContainerTests, FoldersAreMadeThroughLinksInsideAndNoDeeperThanAPathNames) {
  // Sets up two links that stay inside: current leads to v2, and self inside v2 leads up and back
  // into v2. Thus current/self/self/other comes out as v2/other.
  fs::create_directories(root + "/v2");
  scratch.write("root/file", "f");
  fs::create_symlink("v2", root + "/current");
  fs::create_symlink("../v2", root + "/v2/self");
  runTask(container->createDirectory("current/new/deeper"));
  runTask(container->createDirectory("current/self/self/other"));
  // Making a folder that is already there succeeds.
  runTask(container->createDirectory("current/new"));
  EXPECT_TRUE(fs::is_directory(root + "/v2/new/deeper"));
  EXPECT_TRUE(fs::is_directory(root + "/v2/other"));

  std::string tooLong = "d";
  while (tooLong.size() < PATH_MAX) tooLong += "/" + std::string(200, 'd');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"file/below", "File exists"},
      {tooLong, "File name too long"},
  };
  for (const auto& [path, reason] : refused) {
    SCOPED_TRACE(path.substr(0, 40));
    const auto error = thrown<E>([&] { runTask(container->createDirectory(path)); });
    EXPECT_NE(error.description().find(reason), std::string::npos) << error.description().substr(0, 200);
  }
  // No folder named d is listed, so the overlong path was refused before even its first component
  // was made.
  EXPECT_EQ(names(root), (std::vector<std::string>{"current", "file", "v2"}));
}

// A chain of folders made one below another from each parent's descriptor, as an app makes
// them; it takes itself away the same way, however deep it went.
class FolderChain {
 public:
  // Every step names one component relative to the descriptor of the folder before it, so no call
  // is handed the full path and the chain can grow beyond PATH_MAX. The descriptors stay open
  // until the chain is destroyed, one for each level and one for the parent.
  FolderChain(const std::string& parent, const std::vector<std::string>& components) {
    folders_.emplace_back(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& component : components) {
      names_.push_back(component);
      ::mkdirat(folders_.back().get(), component.c_str(), 0755);
      folders_.emplace_back(::openat(folders_.back().get(), component.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
  }
  // Goes from the deepest folder upwards, because a folder must be empty before it can be removed.
  // folders_[index + 1] is the folder called names_[index], and folders_[index] is its parent.
  // Results are ignored, so it also works when the container has already removed the chain.
  ~FolderChain() {
    // The index is compared before it is lowered, so the loop ends after 0 without wrapping the
    // unsigned value, and an empty chain runs no round.
    for (std::size_t index = names_.size(); index-- > 0;) {
      ::unlinkat(folders_[index + 1].get(), "f", 0);
      ::unlinkat(folders_[index].get(), names_[index].c_str(), AT_REMOVEDIR);
    }
  }
  // The descriptor stays owned by the chain: callers must not close it or use it after the chain
  // is gone.
  int deepest() const { return folders_.back().get(); }

 private:
  // Holds one entry more than names_, as the first is the parent folder that the chain did not
  // make and does not remove.
  std::vector<vnp::posix::Descriptor> folders_;
  std::vector<std::string> names_;
};

// How deep a tree the steps reach is counted below the container's root: an app's folder as deep
// as a path inside its container can name is removed, while the host path to it is longer.
TEST_F(FileContainerTests, TheDepthBoundCountsThePathBelowTheRoot) {
  struct Case {
    std::size_t length;  // of the path of the deepest file below the root
    bool removed;
  };
  // With a PATH_MAX of 4096 the lengths are 4090, which still fits in a path below the root, and
  // 4106, which does not.
  for (const Case c : {Case{PATH_MAX - 6, true}, Case{PATH_MAX + 10, false}}) {
    SCOPED_TRACE(c.length);
    std::vector<std::string> components{"deep"};
    std::size_t length = 4;
    // Adds a slash and 200 letters a round as long as at least four characters stay free for a
    // slash, one letter and "/f". For 4090 the length goes from 4 to 4024 in 20 rounds.
    while (length + 201 + 4 <= c.length) {
      components.push_back(std::string(200, 'd'));
      length += 201;
    }
    // Fills the rest exactly, with 3 taken off for the slash before this name and the "/f" after
    // the folder. For 4090 that is 4090 - 4024 - 3 = 63 letters.
    components.push_back(std::string(c.length - length - 3, 'e'));
    FolderChain chain(root, components);
    ::close(::openat(chain.deepest(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Makes sure that the host path is too long even in the case that must succeed, as otherwise
    // that case would not tell the two ways of counting apart.
    ASSERT_GT(root.size() + 1 + c.length, static_cast<std::size_t>(PATH_MAX));
    if (c.removed) {
      runTask(container->remove("deep"));
      EXPECT_EQ(names(root), std::vector<std::string>{});
    } else {
      const auto error = thrown<E>([&] { runTask(container->remove("deep")); });
      EXPECT_NE(error.description().find("too deep to reach"), std::string::npos) << error.description().substr(0, 200);
    }
  }
}

// A plain rename would replace b.txt without a word, so the test looks at its content as well as
// at the error.
TEST_F(FileContainerTests, MovesRefuseAnExistingTargetAndDirectoriesListRemoveAndCreate) {
  scratch.write("root/a.txt", "a");
  scratch.write("root/b.txt", "b");
  const auto error = thrown<E>([&] { runTask(container->move("a.txt", "b.txt")); });
  EXPECT_TRUE(std::holds_alternative<E::MoveFailed>(error.value()));
  EXPECT_EQ(readFile(root + "/b.txt"), "b");
  runTask(container->move("a.txt", "c.txt"));
  runTask(container->createDirectory("d/e"));
  auto listing = runTask(container->contents("/"));
  // The order of a directory listing is not fixed, so it is sorted before the comparison.
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(listing, (std::vector<std::string>{"b.txt", "c.txt", "d"}));
  runTask(container->remove("d"));
  // The first removal took d along with the folder e inside it. A second one finds nothing and is
  // an error, not a silent success.
  EXPECT_TRUE(std::holds_alternative<E::RemovalFailed>(thrown<E>([&] { runTask(container->remove("d")); }).value()));
  EXPECT_EQ(container->pathOnHostFileSystem(), root);
  EXPECT_FALSE(container->pathMapping());
}

TEST_F(FileContainerTests, PathsThatClimbOutAreRefusedWithNothingWritten) {
  const std::string file = scratch.write("host/f.txt", "x");
  // Documents does not exist in this test, yet the path that climbs through it must be refused as
  // leading outside and not as missing. The leading slash of the last path stands for the
  // container's root, and climbing from there is refused too.
  for (const std::string path : {"..", "../escape", "Documents/../..", "/../escape"}) {
    SCOPED_TRACE(path);
    const auto error = thrown<E>([&] { runTask(container->copyFromHost(file, path)); });
    EXPECT_TRUE(std::holds_alternative<E::PathOutsideContainer>(error.value()));
    EXPECT_TRUE(
        std::holds_alternative<E::PathOutsideContainer>(thrown<E>([&] { runTask(container->remove(path)); }).value()));
    EXPECT_TRUE(std::holds_alternative<E::PathOutsideContainer>(
        thrown<E>([&] { runTask(container->copyFromContainer(path, host + "/out")); }).value()));
  }
  // A host file named ".." cannot be copied in under that name either.
  EXPECT_TRUE(std::holds_alternative<E::PathOutsideContainer>(
      thrown<E>([&] { runTask(container->copyFromHost(host + "/..", "Documents")); }).value()));
  // A folder called escape would appear here, next to the root.
  EXPECT_EQ(names(scratch.path()), (std::vector<std::string>{"host", "root"}));
  EXPECT_EQ(names(host), std::vector<std::string>{"f.txt"});
}

// An app inside the simulator links items of its container to folders outside it; no container
// operation reads, writes, lists or removes anything out there through such a link.
TEST_F(FileContainerTests, LinksThatLeadOutOfTheContainerAreNotFollowed) {
  // The outside folder lies beside the root in the scratch directory, so the absolute link and the
  // relative one, two levels up from Documents, lead to the same place.
  const std::string outside = scratch / "outside";
  scratch.write("outside/secret.txt", "secret");
  scratch.write("root/a.txt", "a");
  fs::create_directories(root + "/Documents");
  fs::create_symlink(outside, root + "/Documents/out");
  fs::create_symlink("../../outside", root + "/Documents/up");
  fs::create_symlink(outside + "/secret.txt", root + "/Documents/secret.txt");
  const std::string file = scratch.write("host/f.txt", "planted");
  auto consumer = std::make_shared<vn::testing::RecordingConsumer>();

  const std::string leadsOut = "leads out of its container through a symbolic link";
  for (const std::string link : {"Documents/out", "Documents/up"}) {
    SCOPED_TRACE(link);
    // Each operation is tried with the link in the middle or at the end of its path. A move is
    // tried in both directions, since its source and its target are resolved separately.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"copy in", [&] { runTask(container->copyFromHost(file, link)); }},
        {"copy in deeper", [&] { runTask(container->copyFromHost(file, link + "/deeper")); }},
        {"copy out", [&] { runTask(container->copyFromContainer(link + "/secret.txt", host + "/got")); }},
        {"remove", [&] { runTask(container->remove(link + "/secret.txt")); }},
        {"list", [&] { runTask(container->contents(link)); }},
        {"create", [&] { runTask(container->createDirectory(link + "/made")); }},
        {"move out", [&] { runTask(container->move(link + "/secret.txt", "stolen.txt")); }},
        {"move in", [&] { runTask(container->move("a.txt", link + "/a.txt")); }},
        {"tail", [&] { runTask(container->tail(link + "/secret.txt", consumer)); }},
    };
    for (const auto& [name, operation] : operations) {
      const auto error = thrown<E>(operation);
      EXPECT_NE(error.description().find(leadsOut), std::string::npos) << name << ": " << error.description();
    }
  }
  // A final link is followed only where it stays inside.
  EXPECT_NE(thrown<E>([&] { runTask(container->tail("Documents/secret.txt", consumer)); }).description().find(leadsOut),
            std::string::npos);
  // Listing would have to enter the linked folder, so here a link as the last component is
  // refused, unlike in a removal, which acts on the link itself.
  EXPECT_NE(thrown<E>([&] { runTask(container->contents("Documents/up")); }).description().find(leadsOut),
            std::string::npos);

  // The error texts alone would not show an operation that did its work and then failed, so the
  // files on both sides are compared as well.
  EXPECT_EQ(names(outside), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(readFile(outside + "/secret.txt"), "secret");
  EXPECT_EQ(names(host), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(readFile(root + "/a.txt"), "a");
  EXPECT_EQ(consumer->text(), "");

  // The link itself is an item like any other: copied out as a link, removed as one.
  EXPECT_EQ(runTask(container->copyFromContainer("Documents/out", host + "/links")), host + "/links");
  EXPECT_EQ(fs::read_symlink(host + "/links/out"), outside);
  runTask(container->remove("Documents/out"));
  // symlink_status looks at the link itself, whereas a plain exists would answer for the folder
  // behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Documents/out")));
  EXPECT_EQ(names(outside), std::vector<std::string>{"secret.txt"});
}

// The counterpart to the refusals: copying in, listing, copying out and removing all pass through
// current and take effect in v2.
TEST_F(FileContainerTests, LinksThatStayInsideAreFollowed) {
  scratch.write("root/Documents/v2/old.txt", "old");
  fs::create_symlink("v2", root + "/Documents/current");
  fs::create_symlink("../Documents/v2/old.txt", root + "/Documents/v2/again.txt");
  runTask(container->copyFromHost(scratch.write("host/f.txt", "new"), "Documents/current"));
  EXPECT_EQ(readFile(root + "/Documents/v2/f.txt"), "new");
  auto listing = runTask(container->contents("Documents/current"));
  // The listing holds the names in v2 itself, and again.txt appears under its own name although it
  // is a link.
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(listing, (std::vector<std::string>{"again.txt", "f.txt", "old.txt"}));
  EXPECT_EQ(runTask(container->copyFromContainer("Documents/current/old.txt", host + "/out")), host + "/out");
  EXPECT_EQ(readFile(host + "/out/old.txt"), "old");
  runTask(container->remove("Documents/current/f.txt"));
  EXPECT_FALSE(fs::exists(root + "/Documents/v2/f.txt"));
}

TEST_F(FileContainerTests, ARootThatIsALinkIsNotFollowed) {
  scratch.write("outside/secret.txt", "secret");
  fs::create_symlink(scratch / "outside", scratch / "linked");
  // With a final slash or dot the system would follow the link to its target, so these spellings
  // must be brought to the same name before the check. The single expected message for all four
  // shows that they are.
  for (const std::string& base :
       {scratch / "linked", scratch / "linked/", scratch / "linked/.", scratch / "linked/./"}) {
    SCOPED_TRACE(base);
    auto linked = FileContainer::ContainedRoot::withBasePath(base);
    // The division binds more tightly than the plus, so the whole text after it is joined to the
    // scratch path, which gives the path of linked followed by the message.
    const std::string leadsOut = "Host File " + scratch / "linked leads out of its container through a symbolic link";
    EXPECT_EQ(thrown<E>([&] { runTask(linked->contents("")); }).description(), leadsOut);
    EXPECT_NE(thrown<E>([&] { runTask(linked->remove("secret.txt")); }).description().find(leadsOut),
              std::string::npos);
    // For the two copies just the kind of error is asked for, and the listings after the loop show
    // that nothing was written through the link.
    thrown<E>([&] { runTask(linked->copyFromHost(scratch.write("host/f.txt", "x"), "")); });
    thrown<E>([&] { runTask(linked->copyFromContainer("", host + "/all")); });
  }
  EXPECT_EQ(names(scratch / "outside"), std::vector<std::string>{"secret.txt"});
  EXPECT_FALSE(fs::exists(host + "/all"));
}

// The root is the container, not an item in it: neither removed nor moved away, by any of its
// names, in a host root or in an entry of a mapped one.
TEST_F(FileContainerTests, TheRootIsNeitherRemovedNorMoved) {
  scratch.write("root/kept.txt", "kept");
  auto mapped = FileContainer::ContainedRoot::withPathMapping({{"A", root}});
  // All of these come down to the root once empty and dot components are dropped. Behind "A/" they
  // name the folder that the mapping gives for A, which is protected in the same way.
  for (const std::string path : {"", "/", ".", "./", "//."}) {
    SCOPED_TRACE(path);
    const auto error = thrown<E>([&] { runTask(container->remove(path)); });
    EXPECT_TRUE(error.description().starts_with("Could not remove item at path Host File " + root))
        << error.description();
    // The start and the end are checked separately, which leaves open how the path between them is
    // written.
    EXPECT_TRUE(error.description().ends_with(": removeItem() does not operate on a container's root"))
        << error.description();
    EXPECT_TRUE(std::holds_alternative<E::MoveFailed>(thrown<E>([&] { runTask(container->move(path, "x")); }).value()));
    EXPECT_TRUE(
        std::holds_alternative<E::RemovalFailed>(thrown<E>([&] { runTask(mapped->remove("A/" + path)); }).value()));
  }
  EXPECT_EQ(names(root), std::vector<std::string>{"kept.txt"});
}

// A mapped root has no folder of its own: its top level consists of the mapping's names, and
// operations on that level are refused. Below an entry such as A they act on the real folder
// behind it.
TEST_F(FileContainerTests, AMappedRootNamesItsEntriesAndRefusesTheRest) {
  fs::create_directories(scratch / "a");
  scratch.write("a/log.txt", "line\n");
  auto mapped = FileContainer::ContainedRoot::withPathMapping({{"A", scratch / "a"}});
  EXPECT_EQ(runTask(mapped->contents("")), std::vector<std::string>{"A"});
  EXPECT_EQ(runTask(mapped->contents("A")), std::vector<std::string>{"log.txt"});
  EXPECT_FALSE(mapped->pathOnHostFileSystem());
  EXPECT_EQ(mapped->pathMapping(), (FilePathMapping{{"A", scratch / "a"}}));

  auto consumer = std::make_shared<vn::testing::RecordingConsumer>();
  const auto tail = thrown<E>([&] { runTask(mapped->tail(".", consumer)); });
  EXPECT_EQ(tail.description(), "Cannot tail Root mapping: [A], it is not on the local filesystem");
  const auto created = thrown<E>([&] { runTask(mapped->createDirectory("/")); });
  EXPECT_EQ(created.description(),
            "Could not create directory Root mapping: [A]: createDirectory() does not operate on root virtual "
            "containers");
  const std::string file = scratch.write("host/f.txt", "x");
  // The message speaks of createDirectory because a copy in first makes its destination folder,
  // and that step is the one refused here.
  const auto copied = thrown<E>([&] { runTask(mapped->copyFromHost(file, "")); });
  EXPECT_EQ(copied.description(), "createDirectory() does not operate on root virtual containers");
  const auto out = thrown<E>([&] { runTask(mapped->copyFromContainer("", host)); });
  EXPECT_EQ(out.description(), "Source path does not exist: Root mapping: [A]");
  const auto invalid = thrown<E>([&] { runTask(mapped->contents("B")); });
  EXPECT_EQ(invalid.description(), "'B' is not a valid root path out of [A]");

  // The first component picks the folder and the rest is a path below it, so A/in becomes the
  // folder in under scratch/a.
  runTask(mapped->copyFromHost(file, "A/in"));
  EXPECT_EQ(readFile(scratch / "a/in/f.txt"), "x");
}

// A removal submitted after a copy-in on the same container runs after it, whatever the tasks'
// own scheduling.
TEST_F(FileContainerTests, JobsOfOneContainerNeverInterleave) {
  // Two hundred files of 4096 bytes make the copy long enough for a removal that does not wait to
  // run into it.
  for (int i = 0; i < 200; ++i) scratch.write("host/tree/f" + std::to_string(i), std::string(4096, 'x'));
  // The coroutine takes its arguments by value, so its frame owns them across each suspension, and
  // it captures nothing that could be gone when it resumes.
  auto both = [](std::shared_ptr<FileContainer::ContainedRoot> container, std::string tree) -> Task<void> {
    // One strand starts both tasks in this order, so the copy's job is submitted first.
    Strand submitter;
    TaskHandle<void> copy = spawn(submitter, container->copyFromHost(tree, "Documents"));
    TaskHandle<void> removal = spawn(submitter, container->remove("Documents/tree"));
    co_await copy.value();
    co_await removal.value();
  };
  runTask(both(container, host + "/tree"));
  // Had the removal run first, it would have failed for want of a tree, and had it run in between,
  // files copied later would remain.
  EXPECT_EQ(names(root + "/Documents"), std::vector<std::string>{});
}

TEST_F(FileContainerTests, TailFollowsAppendsUntilCancelled) {
  const std::string log = scratch.write("root/log.txt", "first\n");
  auto consumer = std::make_shared<vn::testing::RecordingConsumer>();
  auto tail = runTask(container->tail("log.txt", consumer));
  // Waits for the text to arrive and then returns everything received so far, so the comparisons
  // also catch text that was repeated or delivered out of order.
  auto waitFor = [&](const std::string& text) {
    vn::testing::eventually([&] { return consumer->text().find(text) != std::string::npos; });
    return consumer->text();
  };
  EXPECT_EQ(waitFor("first\n"), "first\n");
  // The stream is a temporary, so it is flushed and closed at the end of the statement, and the
  // line is in the file before the wait begins.
  std::ofstream(log, std::ios::app) << "second\n";
  EXPECT_EQ(waitFor("second\n"), "first\nsecond\n");
  runTask(tail->cancel());
  EXPECT_TRUE(tail->running().observedTerminationStatus());
  // The consumer must be told of the end as well; the status checked above just shows that the
  // tail itself has finished.
  runTask(consumer->ended.wait(5, "the end of the follow"));
  runTask(tail->cancel());  // already ended: no failure
}

// Stands in for the device's profile commands and records what it is given, so the test can see
// which calls the container passes on.
class FakeProfiles : public ProvisioningProfileCommands {
 public:
  Task<std::vector<vnp::cf::Dict>> all() override {
    // Of the four entries, one has a number as its UUID and one has none. The container's listing
    // must leave out both and give just U1 and U2.
    co_return std::vector<vnp::cf::Dict>{{{"UUID", "U1"}}, {{"UUID", 7}}, {{"Name", "none"}}, {{"UUID", "U2"}}};
  }
  Task<vnp::cf::Dict> remove(std::string uuid) override {
    removed.push_back(uuid);
    co_return vnp::cf::Dict{};
  }
  Task<vnp::cf::Dict> install(Bytes profile) override {
    // Keeps the bytes as text, which lets the test compare them with the content of the file on
    // the host.
    installed.emplace_back(profile.begin(), profile.end());
    co_return vnp::cf::Dict{};
  }
  std::vector<std::string> removed;
  std::vector<std::string> installed;
};

TEST_F(FileContainerTests, TheProvisioningProfileContainerInstallsListsAndRemovesOnly) {
  auto commands = std::make_shared<FakeProfiles>();
  FileContainer::ProvisioningProfile profiles(commands);
  // The destination path has no meaning for profiles. What reaches install is the file's content,
  // neither its name nor its path.
  runTask(profiles.copyFromHost(scratch.write("host/p.mobileprovision", "profile"), "ignored/path"));
  EXPECT_EQ(commands->installed, std::vector<std::string>{"profile"});
  EXPECT_EQ(runTask(profiles.contents("ignored")), (std::vector<std::string>{"U1", "U2"}));
  runTask(profiles.remove("U1"));
  EXPECT_EQ(commands->removed, std::vector<std::string>{"U1"});
  EXPECT_FALSE(profiles.pathOnHostFileSystem());
  // Operations without a counterpart for profiles are refused, and the tail is refused even with a
  // null consumer.
  const auto refused = thrown<E>([&] { runTask(profiles.move("a", "b")); });
  EXPECT_EQ(refused.description(), "move(from:to:) is not implemented for provisioning profiles");
  EXPECT_TRUE(std::holds_alternative<E::UnsupportedForProvisioningProfiles>(
      thrown<E>([&] { runTask(profiles.tail("a", nullptr)); }).value()));
}

}  // namespace
