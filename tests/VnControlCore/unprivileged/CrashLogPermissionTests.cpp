// A report the user may not read is unreadable, not missing (root reads it anyway).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "VnControlCore/Crashes/CrashLogError.h"
#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

TEST(CrashLogPermissions, AReportWithoutReadPermissionIsNotReadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  vn::testing::ScratchDirectory scratch("crashlog");
  const std::string path =
      scratch.write("App.crash", "Process: App [1]\nIdentifier: a\nParent Process: p [1]\nPath: /x\n");
  // Taken away only after the report is written. Deleting a file needs write permission on its
  // folder, not on the file, so mode 0 does not keep the scratch directory from being removed.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto error = vn::testing::thrown<vn::CrashLogError>([&] { vn::CrashLogInfo::fromCrashLog(path); });
  // The case is checked apart from the text, so a report that was opened and then rejected for its
  // content could not pass as this failure.
  EXPECT_TRUE(std::holds_alternative<vn::CrashLogError::FileNotReadable>(error.value()));
  EXPECT_EQ(error.description(), "Crash file at " + path + " is not readable");
}

}  // namespace
