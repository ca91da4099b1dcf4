#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/ScratchDirectory.h"
#include "vnp/fnd/System.h"

namespace {

using vnp::testing::ScopedEnvironment;

TEST(UserFacts, NameHasATestSeam) {
  const std::string real = getpwuid(geteuid())->pw_name;
  EXPECT_EQ(vnp::fnd::userName(), real);
  vnp::fnd::setUserNameForTesting("root");
  EXPECT_EQ(vnp::fnd::userName(), "root");
  vnp::fnd::setUserNameForTesting(std::nullopt);
  EXPECT_EQ(vnp::fnd::userName(), real);
}

TEST(UserFacts, HomeComesFromTheEnvironmentFirst) {
  {
    ScopedEnvironment home("HOME", "/somewhere/else");
    EXPECT_EQ(vnp::fnd::homeDirectory(), "/somewhere/else");
  }
  ScopedEnvironment home("HOME", "");
  EXPECT_EQ(vnp::fnd::homeDirectory(), getpwuid(geteuid())->pw_dir);
}

TEST(UserFacts, PerUserTemporaryDirectoryThroughConfigurationStrings) {
  const std::string expected = "/tmp/vnsim-" + std::to_string(geteuid()) + "/";
  const std::size_t needed = vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, nullptr, 0);
  ASSERT_EQ(needed, expected.size() + 1);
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
  EXPECT_EQ(vnp::fnd::confstr(vnp::fnd::kCSDarwinUserTempDir, shortBuffer, sizeof shortBuffer), needed);
  EXPECT_STREQ(shortBuffer, "/tmp/");

  // Other names are the host's.
  EXPECT_GT(vnp::fnd::confstr(_CS_PATH, nullptr, 0), 1u);
}

}  // namespace
