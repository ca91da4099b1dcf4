// A file the user may not read is unreadable, not missing (root reads it anyway).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "tests/support/Thrown.h"

namespace {

TEST(BinaryDescriptorPermissions, AFileWithoutReadPermissionIsUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string pattern = (std::filesystem::temp_directory_path() / "machoXXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  const std::string path = folder + "/locked";
  std::ofstream(path) << "\xCF\xFA\xED\xFE";
  std::filesystem::permissions(path, std::filesystem::perms::none);
  {
    auto error = vn::testing::thrown<vn::BinaryDescriptorError>([&] { vn::BinaryDescriptor descriptor(path); });
    EXPECT_EQ(error.what(), "Could not fopen file at path " + path);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
