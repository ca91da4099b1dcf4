// Where the resources are, as seen by a copy of this program started from a given place: the main
// bundle is fixed at start, so each layout needs a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "VnControlCore/Files/BundledResources.h"
#include "tests/support/Command.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"

namespace {

namespace fs = std::filesystem;
using vn::testing::ScratchDirectory;

constexpr const char* kPrintVariable = "VN_TEST_PRINT_RESOURCES_DIRECTORY";

// Started with the variable set, the program prints the resources directory and ends before any test.
[[maybe_unused]] const bool printsResourcesDirectory = [] {
  if (!std::getenv(kPrintVariable)) return false;
  std::fputs(vn::BundledResources::directoryPath().value_or("(none)").c_str(), stdout);
  std::fflush(stdout);
  ::_exit(0);
}();

// This program placed at `path` (linked where the file system allows, else copied).
void placeThisProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::error_code linkFailure;
  fs::create_hard_link(fs::canonical("/proc/self/exe"), path, linkFailure);
  if (linkFailure) fs::copy_file(fs::canonical("/proc/self/exe"), path);
}

std::string resourcesDirectorySeenBy(const fs::path& program) {
  vn::testing::ScopedEnvironment print(kPrintVariable, "1");
  const vn::testing::CommandResult result = vn::testing::runCommand({program.string()}, std::chrono::seconds(60));
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  return result.output;
}

TEST(BundledResourcesLaunch, OnlyABundleNamedExactlyAppKeepsItsResourcesInside) {
  ScratchDirectory scratch;
  struct Case {
    const char* program;
    const char* expected;
  };
  // Without a Resources folder an application bundle keeps its resources in itself, while a bare
  // executable still looks beside itself.
  for (const Case& layout : {Case{"Tool.app/tool", "Tool.app"}, Case{"Other.App/tool", "Other.App/Resources"},
                             Case{"bin/tool", "bin/Resources"}}) {
    placeThisProgram(scratch / layout.program);
    EXPECT_EQ(resourcesDirectorySeenBy(scratch / layout.program), scratch / layout.expected) << layout.program;
  }
}

TEST(BundledResourcesLaunch, AStartThroughASymbolicLinkFindsTheResourcesBesideItsTarget) {
  ScratchDirectory scratch;
  placeThisProgram(scratch / "opt/bin/tool");
  fs::create_directories(scratch / "usr/bin");
  fs::create_symlink("../../opt/bin/tool", scratch / "usr/bin/tool");
  fs::create_symlink(scratch / "usr/bin", scratch / "links");
  EXPECT_EQ(resourcesDirectorySeenBy(scratch / "usr/bin/tool"), scratch / "opt/bin/Resources");
  EXPECT_EQ(resourcesDirectorySeenBy(scratch / "links/tool"), scratch / "opt/bin/Resources");
}

}  // namespace
