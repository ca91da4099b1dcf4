/*
 * Runs SimulatorServiceContext on a fake CoreSimulator, whose switches make contexts or device
 * sets fail and whose records show what was asked of it. The tests go from creating a context,
 * through the shared one, to opening device sets and finding the default set's path. Failures are
 * told apart by their error case or their text. Because the shared context outlives a test, the
 * test that counts creations resets it first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VnSimulatorControl/Management/SimulatorServiceContext.h"
#include "VnSimulatorControl/Management/SimulatorServiceContextError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"

namespace {

using namespace vn;
using vn::testing::FakeCoreSimulator;
namespace fs = std::filesystem;

// A new directory for each test, removed with all its contents at the end of the scope. mkdtemp
// replaces the Xs in the string it is given, which is why the pattern is a local, writable string.
struct ScratchDirectory {
  fs::path path;
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "vn-context-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDirectory() { fs::remove_all(path); }
};

// Gives the case of the error that the body throws; errors of other types pass through. If nothing
// is thrown the test is marked as failed, and the value returned afterwards only satisfies the
// signature.
SimulatorServiceContextError::Case failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const SimulatorServiceContextError& error) {
    return error.errorCase();
  }
  ADD_FAILURE() << "no SimulatorServiceContextError";
  return SimulatorServiceContextError::Case::serviceContextUnavailable;
}

TEST(SimulatorServiceContextTests, CreationNeedsADeveloperDirectoryAndAContext) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  EXPECT_EQ(failureOf([] { SimulatorServiceContext::create("", nullptr); }),
            SimulatorServiceContextError::Case::noFullXcodeSelected);
  fake.contextFails = true;
  try {
    SimulatorServiceContext::create("/Dev", nullptr);
    FAIL();
  } catch (const SimulatorServiceContextError& error) {
    EXPECT_STREQ(error.what(),
                 "Could not create a SimServiceContext for developer directory '/Dev': The operation couldn’t be "
                 "completed. (com.apple.CoreSimulator.SimError error 7.)");
  }
  // The same call succeeds once the fake does, so the earlier failure came from the framework and
  // not from the arguments.
  fake.contextFails = false;
  EXPECT_EQ(SimulatorServiceContext::create("/Dev", nullptr)->serviceContext(), fake.context);
}

TEST(SimulatorServiceContextTests, TheSharedContextIsMadeOnceAndRetriedAfterAFailure) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  SimulatorServiceContext::resetSharedServiceContextForTesting();
  // Counted as a difference, so creations before this point do not matter.
  int creationsBefore = fake.contextCreations;
  fake.contextFails = true;
  EXPECT_THROW(SimulatorServiceContext::sharedServiceContext(), SimulatorServiceContextError);
  fake.contextFails = false;
  auto first = SimulatorServiceContext::sharedServiceContext();
  auto second = SimulatorServiceContext::sharedServiceContext(nullptr);
  EXPECT_EQ(first, second);
  // One creation is the attempt that failed, the other is the retry by `first`. `second` adds
  // none, although it is called with an argument.
  EXPECT_EQ(fake.contextCreations - creationsBefore, 2);
}

TEST(SimulatorServiceContextTests, CustomSetDirectoriesAreMadeAndOpenedAtTheirRealPath) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  ScratchDirectory scratch;
  SimulatorServiceContext context(fake.context);
  // The paths below are relative and resolve against this directory.
  fs::current_path(scratch.path);

  // A path far beyond any fixed buffer resolves as well as a short relative one.
  std::string deep = "relative";
  // Six components of 200 letters, each within the usual limit of 255 bytes for a name, make a
  // relative path of 8 + 6 * 201 = 1214 characters.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, 'a' + i);
  context.createDeviceSet(SimulatorControlConfiguration(deep, nullptr, SimulatorHIDEventLogging::redacted));
  ASSERT_EQ(fake.context->openedPaths.size(), 1u);
  // canonical() fails on a path that does not exist, so this also shows that the directories were
  // made. It resolves links as well, which matters where the temporary directory is reached
  // through one.
  EXPECT_EQ(fake.context->openedPaths[0], fs::canonical(scratch.path / deep).string());
  EXPECT_GT(fake.context->openedPaths[0].size(), 1200u);

  // Below a regular file nothing can be made; the framework is not asked.
  std::ofstream(scratch.path / "file") << "x";
  try {
    context.createDeviceSet(SimulatorControlConfiguration("file/set", nullptr, SimulatorHIDEventLogging::redacted));
    FAIL();
  } catch (const SimulatorServiceContextError& error) {
    EXPECT_EQ(error.errorCase(), SimulatorServiceContextError::Case::deviceSetDirectoryCreationFailed);
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to create custom SimDeviceSet directory at file/set: "));
  }
  EXPECT_EQ(fake.context->openedPaths.size(), 1u);

  fake.context->failSets = true;
  try {
    context.createDeviceSet(SimulatorControlConfiguration("other", nullptr, SimulatorHIDEventLogging::redacted));
    FAIL();
  } catch (const SimulatorServiceContextError& error) {
    EXPECT_TRUE(
        std::string(error.what())
            .starts_with("Could not create underlying device set for configuration Pool Config | Set Path other: "));
  }
  // Without a path there is no directory to make: the default set is asked for, and its absence
  // has an error case of its own.
  EXPECT_EQ(failureOf([&] {
              context.createDeviceSet(
                  SimulatorControlConfiguration(std::nullopt, nullptr, SimulatorHIDEventLogging::redacted));
            }),
            SimulatorServiceContextError::Case::defaultDeviceSetUnavailable);
}

// Three steps: a path the framework reports is used as it is, with neither a path nor a default
// set the call throws, and with only a default set that set's own path is given.
TEST(SimulatorServiceContextTests, TheDefaultSetPathFallsBackToTheDefaultSet) {
  FakeCoreSimulator& fake = FakeCoreSimulator::install();
  fake.defaultSetPath = "/home/u/Devices";
  EXPECT_EQ(SimulatorControlConfiguration::defaultDeviceSetPath(), "/home/u/Devices");
  fake.defaultSetPath.reset();
  EXPECT_THROW(SimulatorControlConfiguration::defaultDeviceSetPath(), SimulatorDeviceSetError);
  fake.defaultSet = std::make_shared<vn::testing::FakeDeviceSet>("/home/u/Set");
  EXPECT_EQ(SimulatorControlConfiguration::defaultDeviceSetPath(), "/home/u/Set");
}

}  // namespace
