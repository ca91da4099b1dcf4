// Locating the shims in a Resources folder of the test's own, with the signature switch off and
// on (signatures checked by the stand-in code-signing tool).
#include <gtest/gtest.h>

#include "VnControlCore/Configuration/XCTestShimConfiguration.h"
#include "VnControlCore/Configuration/XCTestShimError.h"
#include "VnControlCore/Files/BundledResources.h"
#include "tests/support/Command.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/paths/Paths.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;

// Absent, a folder's shims are accepted as they are; "YES" makes the lookup demand a signature on
// the iOS one.
constexpr const char* kSwitch = "VNCONTROLCORE_CONFIRM_SIGNED_SHIMS";

// Gives the file an ad-hoc signature ("-s -"), replacing one that is already there ("-f"). A
// failed ASSERT returns only from this helper: the calling test is marked as failed but runs on.
void sign(const std::string& path) {
  auto signing = vn::testing::runCommand({vnp::paths::host("/usr/bin/codesign"), "-s", "-", "-f", path});
  ASSERT_EQ(signing.status, 0) << signing.errorOutput;
}

TEST(XCTestShimConfigurationTests, BothShimsOfAFolderAreFoundAndOnlyTheIOSOneMustBeSignedWhenAsked) {
  ScratchDirectory resources("shims");
  const auto iOS = resources.write("libPellucid-iOS.dylib", "ios");
  const auto macOS = resources.write("libPellucid-macOS.dylib", "macos");
  {
    // The null value takes the variable away, so a setting inherited from the caller's shell
    // cannot decide this case. The inner scope ends before the switch is turned on below.
    ScopedEnvironment off(kSwitch, nullptr);
    EXPECT_EQ(runTask(XCTestShimConfiguration::withDirectory(resources.path())), (XCTestShimConfiguration{iOS, macOS}));
  }
  ScopedEnvironment on(kSwitch, "YES");
  auto error = thrown<XCTestShimError>([&] { runTask(XCTestShimConfiguration::withDirectory(resources.path())); });
  // Both files are unsigned here, yet the error names the iOS path alone.
  EXPECT_EQ(error.description(), "Shim at path " + iOS + " was required to be signed, but it was not");
  ASSERT_TRUE(std::holds_alternative<XCTestShimError::ShimUnsigned>(error.value()));
  // The cause reported by the signature check travels inside the error, so a caller can still get
  // at it.
  EXPECT_TRUE(std::get<XCTestShimError::ShimUnsigned>(error.value()).underlying);

  // The macOS shim stays unsigned: it is never examined.
  sign(iOS);
  EXPECT_EQ(runTask(XCTestShimConfiguration::withDirectory(resources.path())), (XCTestShimConfiguration{iOS, macOS}));
}

TEST(XCTestShimConfigurationTests, WhatIsMissingIsRaisedUnwrappedByTheConstructor) {
  ScratchDirectory resources("shims");
  // The folder itself is looked for before its shims, so a missing folder gets its own message
  // rather than one about the iOS file.
  EXPECT_EQ(thrown<XCTestShimError>([&] {
              runTask(XCTestShimConfiguration::withDirectory(resources / "gone"));
            }).description(),
            "A shim directory was searched for at '" + resources / "gone" + "', but it was not there");
  // With only the macOS shim present, the failure must name the iOS one.
  resources.write("libPellucid-macOS.dylib", "macos");
  EXPECT_EQ(
      thrown<XCTestShimError>([&] { runTask(XCTestShimConfiguration::withDirectory(resources.path())); }).description(),
      "No shim located at expected location of " + resources / "libPellucid-iOS.dylib");
}

TEST(XCTestShimConfigurationTests, TheSharedResolutionKeepsItsFirstFailure) {
  ScratchDirectory resources("shims");
  resources.write("libPellucid-iOS.dylib", "ios");
  // The shared resolution puts a sentence listing both file names and the folder in front of the
  // text that withDirectory gives by itself. Only the macOS shim is missing here, so that is the
  // one named at the end.
  const std::string expected =
      "Could not find all shims [libPellucid-iOS.dylib, libPellucid-macOS.dylib] in the "
      "expected directory " +
      resources.path() + ": No shim located at expected location of " + resources / "libPellucid-macOS.dylib";
  // The resolution sticks for the process: a child of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations that fail in the child are not recorded in the parent, so the child turns them
  // into its exit status: 0 only if none failed. Between the two calls the missing shim is
  // written, so a second lookup of the folder would succeed; the same error again shows that the
  // first outcome was kept.
  EXPECT_EXIT(
      {
        BundledResources::setHostDirectoryPath(resources.path());
        auto first = thrown<XCTestShimError>([] { runTask(XCTestShimConfiguration::sharedShimConfiguration()); });
        EXPECT_EQ(first.description(), expected);
        resources.write("libPellucid-macOS.dylib", "macos");
        auto second = thrown<XCTestShimError>([] { runTask(XCTestShimConfiguration::sharedShimConfiguration()); });
        EXPECT_EQ(second.description(), expected);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(XCTestShimConfigurationTests, TheAudioInjectionSwitchIsUnarmedUnlessSet) {
  // An empty environment gains the variable with the value "0".
  EXPECT_EQ(XCTestShimConfiguration::unarmedAudioInjectionEnvironment({}),
            (std::map<std::string, std::string>{{"ZEB_AUDIO_INJECTION", "0"}}));
  // A value already present wins: "1" is not reset to "0", and the unrelated entry passes through.
  const std::map<std::string, std::string> armed{{"ZEB_AUDIO_INJECTION", "1"}, {"OTHER", "x"}};
  EXPECT_EQ(XCTestShimConfiguration::unarmedAudioInjectionEnvironment(armed), armed);
}

}  // namespace
