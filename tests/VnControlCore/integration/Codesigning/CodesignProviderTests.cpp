// Signing and hashing through the stand-in code-signing tool of the platform root, and through
// misbehaving tools of a test's own root.
#include <gtest/gtest.h>

#include <filesystem>

#include "VnControlCore/Codesigning/CodesignError.h"
#include "VnControlCore/Codesigning/CodesignProvider.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "tests/support/Command.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;

// Gives the first 40 hexadecimal digits of the file's SHA-256, the length of a code directory
// hash, which is 20 bytes. sha256sum prints 64 digits before the file name, so the cut never
// reaches the name.
std::string sha256Prefix(const std::string& path) {
  auto digest = vn::testing::runCommand({"/usr/bin/sha256sum", path});
  return digest.output.substr(0, 40);
}

// Expects the hash to equal one computed independently from the same file, so a provider that
// returned some other field of the tool's output would be caught.
TEST(CodesignProviderTests, SignsAndReadsTheHashThatTheToolComputedFromTheContent) {
  ScratchDirectory scratch("codesign");
  const std::string file = scratch.write("-tool", "contents to sign");
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  CodesignProvider provider("-", logger);

  // A path beginning with "-" reaches the tool as a path, not an option.
  EXPECT_EQ(thrown<CodesignError>([&] { runTask(provider.cdHash("-tool")); }).description(),
            std::string("Checking CDHash of codesign execution failed 1, \n") + "./-tool: No such file or directory");
  runTask(provider.signBundle(file));
  const std::string hash = runTask(provider.cdHash(file));
  // The absolute path starts with a slash, so sha256sum does not take the name for an option
  // either.
  EXPECT_EQ(hash, sha256Prefix(scratch.path() + "/-tool"));
  const auto messages = logger->messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Signing bundle " + file + " with identity -"), messages.end());
  EXPECT_EQ(messages.back(), "Successfully obtained hash " + hash + " from bundle " + file);
}

// The bundle starts without a _CodeSignature folder, so there is no old seal to make writable, and
// a message about that would mean the step ran needlessly.
TEST(CodesignProviderTests, ABundleWithoutASealIsSignedWithoutAnyPermissionChange) {
  ScratchDirectory scratch("codesign");
  scratch.write("App.app/App", "executable");
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  runTask(CodesignProvider("Apple Development: Vnsim Stand-in (VNSIM00001)", logger).signBundle(scratch / "App.app"));
  EXPECT_TRUE(std::filesystem::exists(scratch / "App.app/_CodeSignature/CodeResources"));
  for (const auto& message : logger->messages()) EXPECT_EQ(message.find("writable"), std::string::npos) << message;
  // A provider with another identity and no logger can still read the hash.
  EXPECT_EQ(runTask(CodesignProvider("-", nullptr).cdHash(scratch / "App.app")).size(), 40u);
}

// Covers two ways to fail: a tool that ends with a code or with unusable output gives a
// CodesignError, while one ended by a signal gives a ProcessTerminationError.
TEST(CodesignProviderTests, FailuresOfTheToolBecomeTheirErrors) {
  ScratchDirectory scratch("codesign");
  const std::string file = scratch.write("unsigned", "x");
  EXPECT_EQ(thrown<CodesignError>([&] { runTask(CodesignProvider("Nobody", nullptr).signBundle(file)); }).description(),
            "Codesigning failed with exit code 1, \nNobody: no identity found");
  auto unsignedError = thrown<CodesignError>([&] { runTask(CodesignProvider("-", nullptr).cdHash(file)); });
  ASSERT_TRUE(std::holds_alternative<CodesignError::CDHashCheckFailed>(unsignedError.value()));
  EXPECT_EQ(std::get<CodesignError::CDHashCheckFailed>(unsignedError.value()).stdErr,
            file + ": code object is not signed at all");

  // A root whose tool shows no hash, and one whose tool is killed.
  ScratchDirectory root("root");
  // The output contains the letters CDHash inside a longer key, which must not be taken for the
  // hash.
  const std::string tool = root.write("usr/bin/codesign", "#!/bin/sh\necho 'CandidateCDHash sha256=abc' >&2\n");
  // A script needs its execute bit to be started as a program. The later rewrite of the same file
  // does not set it again and relies on the mode staying.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  // From here to the end of the test the tool is looked up under this root, so the checks that
  // need the ordinary tool have to come before.
  vn::testing::ScopedEnvironment variable("VNSIM_PLATFORM_ROOT", root.path().c_str());
  EXPECT_EQ(thrown<CodesignError>([&] { runTask(CodesignProvider("-", nullptr).cdHash(file)); }).description(),
            "Could not find 'CDHash' in output: CandidateCDHash sha256=abc");
  // $$ is the shell's own process number, so the started process itself dies of signal 9 and does
  // not return an exit code.
  root.write("usr/bin/codesign", "#!/bin/sh\nkill -KILL $$\n");
  auto killed = thrown<ProcessTerminationError>([&] { runTask(CodesignProvider("-", nullptr).signBundle(file)); });
  const auto* signal = std::get_if<ProcessTerminationError::ExitedWithSignal>(&killed.value());
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->processName, "codesign");
  EXPECT_EQ(signal->signal, 9);
}

}  // namespace
