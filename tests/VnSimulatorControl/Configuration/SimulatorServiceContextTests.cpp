/*
 * Checks how a SimulatorServiceContext is created, shared and used to open device sets, with
 * FakeCoreSimulator in place of the real framework. Each test installs the fake first, sets its
 * failure flags or paths, then compares the result or the thrown error with what the fake holds or
 * recorded. The fake's flags stay as they were last set, so the order of the steps inside a test
 * matters. The device set test also changes the working directory of the whole process and has to
 * put it back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VnSimulatorControl/Configuration/SimulatorServiceContext.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::FakeCoreSimulator;
namespace fs = std::filesystem;

// Fixes the error type for `thrown`, so that a caller can chain value() and test the variant in
// one expression; the returned temporary lives until that expression ends.
SimulatorServiceContextError contextFailureOf(const std::function<void()>& body) {
  return vn::testing::thrown<SimulatorServiceContextError>(body);
}

TEST(SimulatorServiceContextTests, CreationNeedsADeveloperDirectoryAndAContext) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  // The empty directory is tried before contextFails is set here, so the rejection is tied to the
  // directory and has its own alternative.
  EXPECT_TRUE(std::holds_alternative<SimulatorServiceContextError::NoFullXcodeSelected>(
      contextFailureOf([&] { SimulatorServiceContext::create("", nullptr, fake.frameworks); }).value()));
  fake.contextFails = true;
  {
    auto error = thrown<SimulatorServiceContextError>(
        [&] { SimulatorServiceContext::create("/Dev", nullptr, fake.frameworks); });
    // The text quotes the developer directory and appends the underlying error's description. The
    // apostrophe in "couldn’t" is the typographic one; a plain one would not compare equal.
    EXPECT_STREQ(error.what(),
                 "Could not create a SimServiceContext for developer directory '/Dev': The operation couldn’t be "
                 "completed. (com.apple.CoreSimulator.SimError error 7.)");
  }
  fake.contextFails = false;
  EXPECT_EQ(SimulatorServiceContext::create("/Dev", nullptr, fake.frameworks)->serviceContext(), fake.context);
}

TEST(SimulatorServiceContextTests, TheSharedContextIsMadeOnceAndRetriedAfterAFailure) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  // The shared context outlives a test. Without this reset, one made earlier would be returned at
  // once and the failing call below would not throw.
  SimulatorServiceContext::resetSharedServiceContextForTesting();
  // Taken as a baseline, because the expected count is a difference and not the fake's total.
  int creationsBefore = fake.contextCreations;
  fake.contextFails = true;
  EXPECT_THROW(SimulatorServiceContext::sharedServiceContext(nullptr, fake.frameworks), SimulatorServiceContextError);
  fake.contextFails = false;
  auto first = SimulatorServiceContext::sharedServiceContext(nullptr, fake.frameworks);
  // Once made, the context is the answer, whatever loader a later caller names.
  auto second = SimulatorServiceContext::sharedServiceContext();
  EXPECT_EQ(first, second);
  // One failed attempt and one successful one make 2. The call without arguments adds none, as the
  // stored context answers it.
  EXPECT_EQ(fake.contextCreations - creationsBefore, 2);
}

TEST(SimulatorServiceContextTests, CustomSetDirectoriesAreMadeAndOpenedAtTheirRealPath) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  // Declared before returnTo, so it is destroyed after it: the working directory moves back first,
  // and then the scratch directory goes.
  vn::testing::ScratchDirectory scratch;
  const fs::path directory = scratch.path();
  SimulatorServiceContext context(fake.context);
  // Back where it was at the end: the scratch directory goes, and later tests would run nowhere.
  struct ReturnTo {
    // The initialiser reads the current directory when returnTo is constructed, which is why
    // returnTo has to stand before the change of directory.
    fs::path path = fs::current_path();
    ~ReturnTo() { fs::current_path(path); }
  } returnTo;
  fs::current_path(directory);

  // A path far beyond any fixed buffer resolves as well as a short relative one.
  std::string deep = "relative";
  // "relative" has 8 characters and each of the six rounds adds a slash and 200 letters, so the
  // path is 8 + 6 * 201 = 1214 long. Each component stays below the usual limit of 255 bytes for a
  // file name.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, 'a' + i);
  context.createDeviceSet(SimulatorControlConfiguration(deep, nullptr, SimulatorHIDEventLogging::redacted));
  ASSERT_EQ(fake.context->openedPaths.size(), 1u);
  // canonical() fails on a path that does not exist, so this also proves that the directories were
  // made.
  EXPECT_EQ(fake.context->openedPaths[0], fs::canonical(directory / deep).string());
  EXPECT_GT(fake.context->openedPaths[0].size(), 1200u);

  // Below a regular file nothing can be made; the framework is not asked.
  std::ofstream(directory / "file") << "x";
  {
    auto error = thrown<SimulatorServiceContextError>([&] {
      context.createDeviceSet(SimulatorControlConfiguration("file/set", nullptr, SimulatorHIDEventLogging::redacted));
    });
    EXPECT_TRUE(std::holds_alternative<SimulatorServiceContextError::DeviceSetDirectoryCreationFailed>(error.value()));
    // The message keeps the path as the configuration gave it, still relative. Comparing just the
    // beginning leaves the wording of the cause open.
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to create custom SimDeviceSet directory at file/set: "));
  }
  // Still the one entry from the deep path.
  EXPECT_EQ(fake.context->openedPaths.size(), 1u);

  // From here the fake refuses to open sets. The directory "other" can be made, so the failure
  // comes from the later step and names the whole configuration.
  fake.context->failSets = true;
  {
    auto error = thrown<SimulatorServiceContextError>([&] {
      context.createDeviceSet(SimulatorControlConfiguration("other", nullptr, SimulatorHIDEventLogging::redacted));
    });
    EXPECT_TRUE(
        std::string(error.what())
            .starts_with("Could not create underlying device set for configuration Pool Config | Set Path other: "));
  }
  // Without a path the default set is asked for, and the same refusal is reported as a different
  // alternative.
  EXPECT_TRUE(std::holds_alternative<SimulatorServiceContextError::DefaultDeviceSetUnavailable>(
      contextFailureOf([&] {
        context.createDeviceSet(
            SimulatorControlConfiguration(std::nullopt, nullptr, SimulatorHIDEventLogging::redacted));
      }).value()));
}

TEST(SimulatorServiceContextTests, TheDefaultSetPathFallsBackToTheDefaultSet) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  fake.defaultSetPath = "/home/u/Devices";
  EXPECT_EQ(SimulatorControlConfiguration::defaultDeviceSetPath(fake.frameworks), "/home/u/Devices");
  fake.defaultSetPath.reset();
  // It throws while neither a path nor a default set is there, so the default set may be assigned
  // only after this check.
  EXPECT_THROW(SimulatorControlConfiguration::defaultDeviceSetPath(fake.frameworks), SimulatorDeviceSetError);
  fake.defaultSet = std::make_shared<vn::testing::FakeDeviceSet>("/home/u/Set");
  EXPECT_EQ(SimulatorControlConfiguration::defaultDeviceSetPath(fake.frameworks), "/home/u/Set");
}

}  // namespace
