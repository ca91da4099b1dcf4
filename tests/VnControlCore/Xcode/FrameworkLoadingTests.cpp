/*
 * Tests the loading of Apple's private frameworks on a host that does not have them.
 * WeakFramework::load refuses root before it looks for the file, skips the load when the required
 * classes are already present and otherwise loads the bundle. FrameworkLoader runs a list of such
 * loads and remembers success, and the symbol functions look names up in a library handle.
 * Registered test classes and an overridden user name take the place of the real ones; both are
 * state of the whole process.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VnControlCore/Xcode/FrameworkLoader.h"
#include "VnControlCore/Xcode/FrameworkSymbols.h"
#include "VnControlCore/Xcode/WeakFramework.h"
#include "VnControlCore/Xcode/WeakFrameworkError.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/System.h"
#include "vnp/objc/Runtime.h"

namespace {

using vn::FrameworkLoader;
using vn::WeakFramework;
using vn::WeakFrameworkError;
using vn::testing::RecordingLogger;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
using Level = vn::ControlCoreLogLevel;

// Answers every user-name question with the given name for the life of the object.
class AsUser {
 public:
  explicit AsUser(std::string name) { vnp::fnd::setUserNameForTesting(std::move(name)); }
  // Clears the override and does not bring back an earlier name, so two of these must not overlap:
  // the first to end would clear the name for both.
  ~AsUser() { vnp::fnd::setUserNameForTesting(std::nullopt); }
};

// Runs load without a logger and returns the expected error case, so that the caller can check its
// fields. The caller names Case, as it cannot be deduced. The description is stored before the
// case is checked, so it is filled even on a mismatch. A mismatch records a failure and returns an
// empty Case, so the test goes on and Case needs a default constructor.
template <typename Case>
Case loadFailure(const WeakFramework& framework, std::string* description = nullptr) {
  auto error = thrown<WeakFrameworkError>([&] { framework.load(nullptr); });
  if (description) *description = error.description();
  if (auto* found = std::get_if<Case>(&error.value())) return *found;
  ADD_FAILURE() << "another case: " << error.description();
  return Case{};
}

// A class of this program, so its bundle is the main bundle: the test program's directory.
void registerTestClass(const std::string& name) {
  // The class registry outlives a test, and more than one test asks for the same class, so a name
  // already there is left as it is.
  if (!vnp::objc::lookUpClass(name)) vnp::objc::registerClass(std::make_shared<vnp::objc::Class>(name));
}

std::string programDirectory() { return vnp::fnd::Bundle::mainBundle()->bundlePath(); }

TEST(WeakFramework, TheRootUserIsRefusedUnlessPermitted) {
  AsUser root("root");
  std::string description;
  EXPECT_EQ(
      loadFailure<WeakFrameworkError::RootUserForbidden>(WeakFramework::coreSimulator(), &description).relativePath,
      "");
  // The description begins with the relative path, which is empty for CoreSimulator, hence the
  // leading space.
  EXPECT_EQ(description, " cannot be loaded from the root user. Don't run this as root.");
  EXPECT_EQ(loadFailure<WeakFrameworkError::RootUserForbidden>(WeakFramework::simulatorKit()).relativePath,
            WeakFramework::simulatorKit().relativePath());
  // Permitted for root, so it gets as far as looking for the framework, which this host lacks.
  EXPECT_EQ(loadFailure<WeakFrameworkError::FileMissing>(WeakFramework::mobileDevice(), &description).path,
            "/System/Library/PrivateFrameworks/MobileDevice.framework");
  EXPECT_EQ(description,
            "Attempting to load a file at path '/System/Library/PrivateFrameworks/MobileDevice.framework', but it "
            "does not exist");
}

TEST(WeakFramework, PredefinedFrameworksAndTheirNames) {
  const auto coreSimulator = WeakFramework::coreSimulator();
  EXPECT_EQ(coreSimulator.name(), "CoreSimulator");
  // CoreSimulator has its whole path in the base and an empty relative path, whereas SimulatorKit
  // below starts from the developer directory. That directory depends on the machine, so it is
  // compared with the configured value and not with a literal.
  EXPECT_EQ(coreSimulator.basePath(), "/Library/Developer/PrivateFrameworks/CoreSimulator.framework");
  EXPECT_EQ(coreSimulator.relativePath(), "");
  EXPECT_EQ(coreSimulator.requiredClassNames(), std::vector<std::string>{"SimDevice"});
  EXPECT_FALSE(coreSimulator.rootPermitted());

  const auto simulatorKit = WeakFramework::simulatorKit();
  EXPECT_EQ(simulatorKit.name(), "SimulatorKit");
  EXPECT_EQ(simulatorKit.basePath(), vn::XcodeConfiguration::developerDirectory());
  EXPECT_TRUE(simulatorKit.requiredClassNames().empty());

  const auto xcTest = WeakFramework::xcTest();
  EXPECT_EQ(xcTest.name(), "XCTest");
  EXPECT_EQ(xcTest.relativePath(), "Platforms/MacOSX.platform/Developer/Library/Frameworks/XCTest.framework");
  EXPECT_EQ(xcTest.requiredClassNames().size(), 3u);
  EXPECT_EQ(WeakFramework::dtxConnectionServices().name(), "DTXConnectionServices");
  EXPECT_TRUE(WeakFramework::mobileDevice().rootPermitted());
  EXPECT_EQ(WeakFramework::accessibilityPlatformTranslation().requiredClassNames(),
            std::vector<std::string>{"AXPTranslationObject"});
}

TEST(WeakFramework, PresentClassesSkipTheLoadButTheirDirectoryIsChecked) {
  // An ordinary user name keeps the root check out of the way, even when the tests themselves run
  // as root.
  AsUser user("tester");
  registerTestClass("VnTestPresentClass");
  auto logger = std::make_shared<RecordingLogger>();
  // Two levels below the program's directory, where the class's bundle lies.
  WeakFramework framework(programDirectory() + "/Frameworks/Present.framework", {"VnTestPresentClass"}, false);
  // The test creates no Present.framework, so a load that succeeds here shows that present classes
  // are enough.
  framework.load(logger);
  EXPECT_EQ(logger->lines(),
            (std::vector<RecordingLogger::Line>{
                {Level::debug, "Present: Already loaded, skipping"},
                {Level::debug, "Present: VnTestPresentClass has correct path of " + programDirectory()}}));

  // "<dir>X" shares the text but is another directory.
  std::string description;
  // With a program directory of /a/bin this lies under /a/binX. That path begins with the text
  // /a/bin, so a plain comparison of prefixes would take the two for the same place.
  const std::string sibling = programDirectory() + "X/Frameworks/Present.framework";
  auto wrong = loadFailure<WeakFrameworkError::LoadedFromWrongDirectory>(
      WeakFramework(sibling, {"VnTestPresentClass"}, false), &description);
  EXPECT_EQ(wrong.bundlePath, programDirectory());
  EXPECT_EQ(wrong.baseDirectory, sibling);
  // The framework name comes from the error itself, so this checks how the sentence is put
  // together, not which name it holds.
  EXPECT_EQ(description, "Expected Framework " + wrong.frameworkName +
                             " to be loaded for Developer Directory at path " + sibling + ", but was loaded from " +
                             programDirectory());
  // A prefix that ends inside a component.
  const std::string cut = programDirectory().substr(0, programDirectory().size() - 2);
  // The result is not needed, since loadFailure itself fails the test on any other case.
  loadFailure<WeakFrameworkError::LoadedFromWrongDirectory>(
      WeakFramework(cut + "/Frameworks/Present.framework", {"VnTestPresentClass"}, false));
}

TEST(WeakFramework, AMissingFrameworkIsReportedWithItsStandardisedPath) {
  AsUser user("tester");
  registerTestClass("VnTestPresentClass");
  // Not every required class is present, so the load is attempted.
  WeakFramework framework("/no/such/../such/Thing.framework/", {"VnTestPresentClass", "VnTestAbsentClass"}, false);
  // The ".." cancels the "such" before it, and the trailing slash is dropped.
  EXPECT_EQ(loadFailure<WeakFrameworkError::FileMissing>(framework).path, "/no/such/Thing.framework");
}

TEST(WeakFramework, ABundleThatWillNotLoadIsReported) {
  AsUser user("tester");
  ScratchDirectory scratch;
  // Broken names an executable that exists but is no library, while Hollow names none at all, so
  // the two fail at different points with different codes.
  scratch.write("Broken.framework/Resources/Info.plist",
                "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>Broken</string></dict></plist>");
  scratch.write("Broken.framework/Broken", "not a shared object");
  scratch.write("Hollow.framework/Resources/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
  const std::string plain = scratch.write("Plain.framework", "a file, not a bundle");

  // The platform's own error passes through.
  for (const auto& [name, code] :
       {std::pair{"Broken", vnp::fnd::kExecutableLoadError}, std::pair{"Hollow", vnp::fnd::kFileNoSuchFileError}}) {
    {
      // loadFailure does not fit here, because the error thrown is the platform's type and not a
      // WeakFrameworkError.
      auto error = thrown<vnp::fnd::Error>([&] {
        // The class is never registered; if it were present, load would skip the bundle and the
        // error would not arise.
        WeakFramework(scratch / (std::string(name) + ".framework"), {"VnTestUnloadableClass"}, false).load(nullptr);
      });
      EXPECT_EQ(error.code(), code) << name;
    }
  }
  std::string description;
  // Plain exists, so it passes the check for a missing file and fails as a bundle. It requires no
  // classes and is loaded all the same: an empty list does not count as already present.
  EXPECT_EQ(loadFailure<WeakFrameworkError::BundleLoadFailed>(WeakFramework(plain, {}, false), &description).path,
            plain);
  EXPECT_EQ(description, "Failed to load the bundle for path " + plain);
}

TEST(FrameworkLoader, LoadsOnceAndStartsOverAfterAFailure) {
  AsUser user("tester");
  registerTestClass("VnTestLoaderClass");
  const WeakFramework present(programDirectory() + "/Frameworks/Present.framework", {"VnTestLoaderClass"}, false);
  const WeakFramework missing("/no/such/Missing.framework", {}, false);
  auto logger = std::make_shared<RecordingLogger>();

  // The framework that works comes first and the missing one second, so each attempt gets partway
  // before it throws.
  FrameworkLoader failing("VnSimulatorControl", {present, missing});
  for (int attempt = 0; attempt < 2; ++attempt) {
    logger->clear();
    EXPECT_THROW(failing.loadPrivateFrameworks(logger), WeakFrameworkError);
    EXPECT_FALSE(failing.hasLoadedFrameworks());
    // Every attempt runs the first framework again.
    ASSERT_FALSE(logger->messages().empty());
    // This message comes first on the second attempt too, which shows that a failed run leaves no
    // progress behind.
    EXPECT_EQ(logger->messages().front(), "Present: Already loaded, skipping");
  }

  // The same framework is listed twice on purpose: the final message names every entry and does
  // not merge equal ones.
  FrameworkLoader loader("VnSimulatorControl", {present, present});
  logger->clear();
  loader.loadPrivateFrameworks(logger);
  EXPECT_TRUE(loader.hasLoadedFrameworks());
  EXPECT_EQ(logger->lines().back(),
            (RecordingLogger::Line{Level::debug, "Loaded All Private Frameworks [Present, Present]"}));
  logger->clear();
  loader.loadPrivateFrameworks(logger);
  // After a success the call returns without running the frameworks again; even their "Already
  // loaded" lines are absent.
  EXPECT_TRUE(logger->lines().empty());
  EXPECT_NO_THROW(loader.loadPrivateFrameworks(nullptr));
}

TEST(FrameworkSymbols, AMissingSymbolIsAnErrorOrNoValue) {
  // libc is already part of the process, so this only takes another reference to it, which dlclose
  // gives back at the end.
  void* libc = ::dlopen("libc.so.6", RTLD_LAZY);
  ASSERT_TRUE(libc);
  EXPECT_EQ(vn::symbolFromHandle(libc, "strlen"), ::dlsym(libc, "strlen"));
  EXPECT_EQ(vn::symbolFromHandleIfPresent(libc, "strlen"), ::dlsym(libc, "strlen"));

  EXPECT_EQ(vn::symbolFromHandleIfPresent(libc, "VnNoSuchSymbol"), nullptr);
  // On glibc a null handle makes dlsym search the whole process, where strlen would be found, so
  // the null handle has to be caught before that call.
  EXPECT_EQ(vn::symbolFromHandleIfPresent(nullptr, "strlen"), nullptr);
  // Two separate reasons to fail: a good handle with an unknown name, and a null handle with a
  // name that does exist.
  for (void* handle : {libc, static_cast<void*>(nullptr)}) {
    {
      auto error =
          thrown<vn::FrameworkSymbolError>([&] { vn::symbolFromHandle(handle, handle ? "VnNoSuchSymbol" : "strlen"); });
      EXPECT_TRUE(error.description().starts_with("Could not find the symbol ")) << error.description();
    }
  }
  ::dlclose(libc);
}

}  // namespace
