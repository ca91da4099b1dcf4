// A file the user may not read is unreadable, not missing (root reads it anyway).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

TEST(BinaryDescriptorPermissions, AFileWithoutReadPermissionIsUnreadable) {
  // Access checks go by the effective user ID, so that is the one asked for; as root the open
  // would succeed and nothing would be thrown.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  vn::testing::ScratchDirectory scratch("macho");
  const std::string path = scratch / "locked";
  // The unnamed stream closes at the end of this statement, so the bytes are on file before the
  // next line takes every permission bit away.
  std::ofstream(path) << "\xCF\xFA\xED\xFE";
  std::filesystem::permissions(path, std::filesystem::perms::none);
  {
    auto error = vn::testing::thrown<vn::BinaryDescriptorError>([&] { vn::BinaryDescriptor descriptor(path); });
    EXPECT_EQ(error.what(), "Could not fopen file at path " + path);
  }
}

}  // namespace
