// Root may write any file, so the seal's permission step is only seen as an ordinary user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "VnControlCore/Codesigning/CodesignProvider.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace vn;

TEST(CodesignPermissionTests, AReadOnlySealIsMadeOwnerWritableBeforeSigning) {
  vn::testing::ScratchDirectory scratch("codesign");
  scratch.write("App.app/App", "executable");
  const std::string seal = scratch.write("App.app/_CodeSignature/CodeResources", "old seal");
  // Starts the seal with no write bit for anyone; if this chmod failed, the mode check after
  // signing would prove nothing.
  ASSERT_EQ(::chmod(seal.c_str(), 0444), 0);
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  vn::testing::runTask(CodesignProvider("-", logger).signBundle(scratch / "App.app"));
  struct stat status {};
  ASSERT_EQ(::stat(seal.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permissions: 0444 with the owner's write bit
  // 0200 added is 0644, so group and others gain nothing.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  // Being the first message shows that the permission step was logged ahead of anything else
  // signing reports.
  EXPECT_EQ(logger->messages().front(), "Added user writable permission to code sign file");
  EXPECT_EQ(vn::testing::runTask(CodesignProvider("-", nullptr).cdHash(scratch / "App.app")).size(), 40u);
}

}  // namespace
