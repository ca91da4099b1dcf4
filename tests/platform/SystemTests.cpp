/*
 * Checks what the library reports about the effective user (name, home and private temporary
 * directory) against the password database and the file system. Name and home are process-wide
 * settings, so each test puts back what it overrides. The temporary directory is reached in two
 * ways: through confstr at its real place under /tmp, and through userTemporaryDirectoryIn with a
 * scratch parent, where the refusal cases can be set up.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/fnd/UserTemporaryDirectory.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/System.h"

namespace {

using vn::testing::ScopedEnvironment;

TEST(UserFacts, NameHasATestSeam) {
  const std::string real = getpwuid(geteuid())->pw_name;
  EXPECT_EQ(vnp::fnd::userName(), real);
  vnp::fnd::setUserNameForTesting("root");
  EXPECT_EQ(vnp::fnd::userName(), "root");
  // Passing nullopt drops the override; without it, later callers in this process would still get
  // "root".
  vnp::fnd::setUserNameForTesting(std::nullopt);
  EXPECT_EQ(vnp::fnd::userName(), real);
}

TEST(UserFacts, HomeComesFromTheEnvironmentFirst) {
  {
    ScopedEnvironment home("HOME", "/somewhere/else");
    EXPECT_EQ(vnp::fnd::homeDirectory(), "/somewhere/else");
  }
  // An empty HOME counts as missing, so the password entry decides. The block above has already
  // restored the earlier value.
  ScopedEnvironment home("HOME", "");
  EXPECT_EQ(vnp::fnd::homeDirectory(), getpwuid(geteuid())->pw_dir);
}

TEST(UserFacts, PerUserTemporaryDirectoryThroughConfigurationStrings) {
  const std::string expected = "/tmp/vnsim-" + std::to_string(geteuid()) + "/";
  const std::size_t needed = vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, nullptr, 0);
  // The size includes the terminator: for uid 1000, "/tmp/vnsim-1000/" has 16 characters and 17
  // are needed.
  ASSERT_EQ(needed, expected.size() + 1);
  // Filled with 'x' so that the comparison below proves the call wrote the terminator itself.
  std::string buffer(needed, 'x');
  ASSERT_EQ(vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, buffer.data(), buffer.size()), needed);
  EXPECT_EQ(buffer, expected + '\0');

  struct stat info {};
  ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());

  // A short buffer gets a cut, terminated value and the full length.
  char shortBuffer[6];
  // Six bytes hold the five characters of "/tmp/" and the terminator.
  EXPECT_EQ(vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, shortBuffer, sizeof shortBuffer), needed);
  EXPECT_STREQ(shortBuffer, "/tmp/");

  // Other names are the host's.
  EXPECT_GT(vnp::fnd::confstr(_CS_PATH, nullptr, 0), 1u);
}

TEST(UserFacts, TemporaryDirectoryOfSomeoneElseIsRefused) {
  namespace fs = std::filesystem;
  vn::testing::ScratchDirectory scratch;
  const uid_t uid = geteuid();
  const std::string name = "vnsim-" + std::to_string(uid);

  // Made when missing; an existing own directory that others could enter is closed first.
  EXPECT_EQ(vnp::fnd::userTemporaryDirectoryIn(scratch.path(), uid), scratch / name + "/");
  fs::permissions(scratch / name, fs::perms::all);
  EXPECT_EQ(vnp::fnd::userTemporaryDirectoryIn(scratch.path(), uid), scratch / name + "/");
  EXPECT_EQ(fs::status(scratch / name).permissions(), fs::perms::owner_all);

  // A link (even to a directory of the user's own) or a plain file in its place is refused.
  fs::create_directory(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / ("vnsim-" + std::to_string(uid + 1)));
  // Cleared so that EACCES can only come from the call below.
  errno = 0;
  EXPECT_FALSE(vnp::fnd::userTemporaryDirectoryIn(scratch.path(), uid + 1));
  EXPECT_EQ(errno, EACCES);
  scratch.write("vnsim-" + std::to_string(uid + 2), "");
  EXPECT_FALSE(vnp::fnd::userTemporaryDirectoryIn(scratch.path(), uid + 2));

  // So is a directory that another user owns.
  if (uid == 0) {
    // Only root may give a directory away. With uid 0 this name was already made above, so it is
    // removed and made anew.
    const std::string foreign = scratch / "vnsim-0";
    fs::remove_all(foreign);
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(vnp::fnd::userTemporaryDirectoryIn(scratch.path(), 0));
  }
}

}  // namespace
