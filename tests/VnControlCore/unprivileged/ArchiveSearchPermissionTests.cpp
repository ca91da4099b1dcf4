// Root reads every folder, so an archive's unreadable folder is only seen as an ordinary user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Applications/BundleDescriptorError.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;

TEST(ArchiveSearchPermissionTests, AnUnreadableFolderIsListedButNotEntered) {
  vn::testing::ScratchDirectory scratch("archive");
  scratch.write("root/Locked/Hidden.app/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  ASSERT_EQ(::chmod((scratch / "root/Locked").c_str(), 0), 0);
  auto error =
      vn::testing::thrown<BundleDescriptorError>([&] { BundleDescriptor::findAppPath(scratch / "root", nullptr); });
  ::chmod((scratch / "root/Locked").c_str(), 0700);
  EXPECT_EQ(error.description(), "Could not find an Application in IPA, present files [Locked]");
}

}  // namespace
