/*
 * Loads real private frameworks into the test process and checks what is logged, which classes
 * appear and how failures are reported, so it needs a Mac with CoreSimulator and
 * AccessibilityPlatformTranslation installed. A WeakFramework pairs a path with the classes
 * expected from it, and a FrameworkLoader works through a list of them. Loaded classes stay in the
 * process, and that is state the tests share. The first test needs SimDevice to be absent, so it
 * has to run before the others that load CoreSimulator; those load it themselves and do not depend
 * on order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "VnControlCore/Files/BundledResources.h"
#include "VnControlCore/Xcode/FrameworkLoader.h"
#include "VnControlCore/Xcode/FrameworkSymbols.h"
#include "VnControlCore/Xcode/WeakFramework.h"
#include "VnControlCore/Xcode/WeakFrameworkError.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/objc/Runtime.h"

namespace {

using vn::FrameworkLoader;
using vn::WeakFramework;
using vn::WeakFrameworkError;
using vn::testing::RecordingLogger;
using vn::testing::thrown;
using Level = vn::ControlCoreLogLevel;
using Line = RecordingLogger::Line;

const std::string kCoreSimulator = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework";

TEST(FrameworkLoader, LoadsTheSimulatorFrameworkOnceAsAnOrdinaryUser) {
  // The log expected below is that of a real load, so the test stops here if the class is already
  // in the process.
  ASSERT_FALSE(vnp::objc::lookUpClass("SimDevice"));
  auto logger = std::make_shared<RecordingLogger>();
  FrameworkLoader loader("VnSimulatorControl", {WeakFramework::coreSimulator()});
  loader.loadPrivateFrameworks(logger);
  EXPECT_TRUE(loader.hasLoadedFrameworks());
  // Level, order and exact wording all count, down to the space that ends the first message.
  EXPECT_EQ(logger->lines(), (std::vector<Line>{
                                 {Level::debug, "CoreSimulator: Loading from " + kCoreSimulator + " "},
                                 {Level::debug, "CoreSimulator: Successfully loaded"},
                                 {Level::debug, "CoreSimulator: SimDevice has correct path of /Library/Developer"},
                                 {Level::debug, "Loaded All Private Frameworks [CoreSimulator]"},
                             }));
  ASSERT_TRUE(vnp::objc::lookUpClass("SimDevice"));

  // With the log emptied first, the check below proves that a second call on the same loader
  // reports nothing, not even the path check that a fresh loader repeats.
  logger->clear();
  loader.loadPrivateFrameworks(logger);
  EXPECT_TRUE(logger->lines().empty());

  // Another loader finds the classes present and only checks where they came from.
  FrameworkLoader again("VnSimulatorControl", {WeakFramework::coreSimulator()});
  again.loadPrivateFrameworks(logger);
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{
                                    "CoreSimulator: Already loaded, skipping",
                                    "CoreSimulator: SimDevice has correct path of /Library/Developer",
                                    "Loaded All Private Frameworks [CoreSimulator]",
                                }));
}

TEST(FrameworkLoader, LoadsTheAccessibilityFrameworkBesideTheSimulatorFramework) {
  FrameworkLoader loader("VnSimulatorControl",
                         {WeakFramework::coreSimulator(), WeakFramework::accessibilityPlatformTranslation()});
  // The logger may be null; the frameworks are loaded all the same.
  loader.loadPrivateFrameworks(nullptr);
  EXPECT_TRUE(loader.hasLoadedFrameworks());
  EXPECT_TRUE(vnp::objc::lookUpClass("AXPTranslationObject"));
}

TEST(WeakFramework, ClassesFromAnotherXcodeAreRefused) {
  // Brings SimDevice in from its usual place, so that the next load meets a class that exists but
  // has the wrong origin.
  WeakFramework::coreSimulator().load(nullptr);
  const std::string otherDeveloper = "/Applications/Other.app/Contents/Developer";
  {
    auto error = thrown<WeakFrameworkError>([&] { WeakFramework(otherDeveloper, {"SimDevice"}, false).load(nullptr); });
    // std::get throws when the error holds another case, so this line also checks the kind of
    // error.
    const auto& wrong = std::get<WeakFrameworkError::LoadedFromWrongDirectory>(error.value());
    EXPECT_EQ(wrong.frameworkName, "CoreSimulator.framework");
    EXPECT_EQ(wrong.bundlePath, kCoreSimulator);
    EXPECT_EQ(error.description(),
              "Expected Framework CoreSimulator.framework to be loaded for Developer Directory at "
              "path " +
                  otherDeveloper + ", but was loaded from " + kCoreSimulator);
  }
}

TEST(WeakFramework, AClassTheLoadedFrameworkLacksIsReported) {
  const std::string path = "/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework";
  {
    // One of the two classes exists, and the message names only the other.
    auto error = thrown<WeakFrameworkError>([&] {
      WeakFramework(path, {"AXPTranslationObject", "VnNoSuchClass"}, false).load(nullptr);
    });
    EXPECT_EQ(error.description(), "Missing VnNoSuchClass class from AccessibilityPlatformTranslation framework");
  }
  // The error does not undo the load: the bundle stays in the process although a class was
  // missing.
  EXPECT_TRUE(vnp::fnd::Bundle::bundleWithPath(path)->isLoaded());
}

TEST(FrameworkSymbols, LooksUpInTheLoadedFrameworksExecutable) {
  WeakFramework::coreSimulator().load(nullptr);
  void* handle = vnp::fnd::Bundle::bundleWithPath(kCoreSimulator)->dlopenExecutablePath();
  ASSERT_TRUE(handle);
  // The same absent symbol is reported in two ways: as null by the first lookup and as an
  // exception by the second.
  EXPECT_EQ(vn::symbolFromHandleIfPresent(handle, "IndigoHIDMessageForNothing"), nullptr);
  EXPECT_THROW(vn::symbolFromHandle(handle, "IndigoHIDMessageForNothing"), vn::FrameworkSymbolError);
}

}  // namespace

namespace {

TEST(BundledResources, AnItemMissingFromTheResourcesIsFoundInALoadedFramework) {
  vn::WeakFramework::coreSimulator().load(nullptr);
  auto framework = vnp::fnd::Bundle::bundleWithPath(kCoreSimulator);
  const auto loaded = vnp::fnd::Bundle::loadedBundles();
  EXPECT_EQ(loaded.front(), vnp::fnd::Bundle::mainBundle());
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), framework), loaded.end());

  const std::string empty = std::string(std::getenv("TMPDIR")) + "/no-resources";
  vn::BundledResources::setHostDirectoryPath(empty);
  EXPECT_EQ(vn::BundledResources::path("Info.plist", true), kCoreSimulator + "/Resources/Info.plist");
  // With false the path is put together without a look at the disk: nothing here creates the
  // directory, yet a path inside it comes back. With true the same name resolves to the
  // framework's file.
  EXPECT_EQ(vn::BundledResources::path("Info.plist", false), empty + "/Info.plist");
  EXPECT_EQ(vn::BundledResources::path("NoSuchItem", true), std::nullopt);
  // The override is static, so it is taken back here to keep it from reaching later tests in the
  // same process.
  vn::BundledResources::setHostDirectoryPath(std::nullopt);
}

}  // namespace
