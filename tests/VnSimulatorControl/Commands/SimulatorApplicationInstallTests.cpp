// Installing on the fake device: the checks before the install call, the sorting of failures and
// the one retry. The bundles are the stand-in's application fixtures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <utility>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationInstallError.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/ErrorDescription.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using vn::testing::thrown;
using vnp::cf::Dict;
using I = SimulatorApplicationInstallError;

// VN_BUILD_DIR has to be a string literal, since it is joined to the text beside it before the
// program runs. The constants below build on this one, and namespace-scope strings of one source
// file are initialised from top to bottom, so it must stay first.
const std::string kFixtures = VN_BUILD_DIR "/fixtures/apps";
const std::string kDemoPath = kFixtures + "/Demo.app";
constexpr const char* kDemo = "com.quorvel.vnsim.Demo";
// The start of every expected text for a failed install of Demo. A test adds ": " and the cause,
// so a change in how the options are printed is corrected here once.
const std::string kInstallFailed = std::string("Failed to install Application Name: Demo | ID: ") + kDemo +
                                   " with options [\"CFBundleIdentifier\": \"" + kDemo + "\"]";

// The name is set to the identifier as well, so a record made here does not show which of the two
// a text was taken from.
Dict appInfo(const std::string& path, const std::string& identifier, const std::string& type) {
  return Dict{
      {"CFBundleName", identifier}, {"CFBundleIdentifier", identifier}, {"Path", path}, {"ApplicationType", type}};
}

// The text is written into the user information last and so replaces a description the caller
// passed there. The result is a shared pointer, as the device's hooks take it; a test that needs
// an exception dereferences it.
vnp::fnd::ErrorRef platformError(const std::string& text, Dict userInfo = {}) {
  userInfo[vnp::fnd::kLocalizedDescriptionKey] = text;
  return std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 2, std::move(userInfo));
}

// Names the executable in the bundle's Info.plist; answers the name.
std::string setExecutable(const std::string& bundle, const std::string& name) {
  // The whole list is read, one key is replaced and everything is written back, so the identifier
  // and the other keys the checks read stay as the fixture has them.
  auto info = vnp::fnd::dictionaryWithContentsOfFile(bundle + "/Info.plist");
  // A failed setup throws, because a case that went on with the old executable name would report a
  // wrong refusal instead of its real trouble.
  if (!info) throw std::runtime_error("no Info.plist in " + bundle);
  (*info)["CFBundleExecutable"] = name;
  if (!vnp::fnd::writePropertyListToFile(*info, bundle + "/Info.plist", vnp::fnd::PropertyListFormat::xml))
    throw std::runtime_error("cannot write the Info.plist of " + bundle);
  // Handing the name back lets a case edit the bundle and build the expected text in one
  // expression: the argument is evaluated, and the file written, before the text is made.
  return name;
}

// The failure that earns a second attempt. Its path is not that of the bundle under test, so the
// retry must not depend on the path matching.
const std::string kReinstallBug = "Failed to load Info.plist from bundle at path /tmp/Demo.app";

// A device, its log and the simulator over them, new for each scenario. The simulator's
// initialiser uses the two members above it, and members are initialised in the order of
// declaration, so that order must be kept.
struct InstallFixture {
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>("Phone", 3);
  std::shared_ptr<vn::testing::RecordingLogger> logger = std::make_shared<vn::testing::RecordingLogger>();
  std::shared_ptr<Simulator> simulator =
      Simulator::fromSimDevice(device, logger, SimulatorHIDEventLogging::redacted, {});
  // The list starts empty, so whatever is found after an install was put there by the hook. The
  // hook keeps a pointer to this fixture, which therefore must not be copied or moved.
  InstallFixture() {
    device->installedApps = Dict{};
    // Each successful install lists the application, as the device would.
    device->onInstall = [this](const std::string& path, const std::string& identifier) {
      (*device->installedApps)[identifier] = appInfo(path, identifier, "User");
    };
  }
  // Runs the asynchronous install to its end and lets its exception through, which is what
  // thrown() catches in the tests. The temporary commands object lives until the full expression
  // ends, so it outlasts the task.
  InstalledApplication install(const std::string& path = kDemoPath) {
    return runTask(SimulatorApplicationCommands(simulator).install(path));
  }
  // Counts attempts by the start of the recorded call, whatever path and identifier follow. An
  // install that was retried therefore counts as two, and a refusal by the checks as none.
  int installCalls() const {
    return static_cast<int>(
        std::count_if(device->applicationCalls.begin(), device->applicationCalls.end(),
                      [](const std::string& call) { return call.starts_with("installApplication"); }));
  }
  // The line is compared whole. Keep it in step with the logged text, because a test that expects
  // no retry would also pass if only the wording had changed.
  bool retried() const {
    for (const auto& line : logger->lines()) {
      if (line.message == "Retrying install due to reinstall bug") return true;
    }
    return false;
  }
};

// Each case breaks one condition and leaves the other in order: the first two are available but
// not booted, the third has the state the fixture normally uses but is unavailable. Which check
// wins when both fail is not settled here.
TEST(SimulatorApplicationInstallTests, ASimulatorThatIsNotReadyIsNeverAskedToInstall) {
  // State 42 has no name of its own, so it must be reported as Unknown and refused like Shutdown,
  // not taken for a usable state.
  const struct {
    std::uint64_t state;
    bool available;
    std::string message;
  } cases[] = {
      {1, true,
       "Cannot install an application because the Simulator is not booted (state: Shutdown). Boot it, then retry."},
      {42, true,
       "Cannot install an application because the Simulator is not booted (state: Unknown). Boot it, then retry."},
      {3, false, "Cannot install an application because CoreSimulator reports the target as unavailable: gone"},
  };
  for (const auto& c : cases) {
    InstallFixture fixture;
    fixture.device->state_ = c.state;
    fixture.device->available_ = c.available;
    // The error is set in every case, also where the device is available. The first two messages
    // lack "gone", which shows that the error counts only together with the unavailable flag.
    fixture.device->availabilityError = platformError("gone");
    EXPECT_EQ(thrown<I>([&] { fixture.install(); }).description(), c.message);
    EXPECT_EQ(fixture.installCalls(), 0);
  }
}

// A bundle whose identifier cannot be read fails with a lookup error, while wrong architectures
// and system applications fail with an install error. The last block is the counterpart: a bundle
// that passes all the checks.
TEST(SimulatorApplicationInstallTests, BundlesTheSimulatorCannotRunAreRefusedBeforeTheInstall) {
  vn::testing::ScratchDirectory scratch;
  // An Info.plist the library refuses to read: why it was refused is part of the error.
  std::string deep = "<plist version=\"1.0\"><dict><key>Deep</key>";
  for (int level = 0; level < 600; ++level) deep += "<array>";
  const std::string unreadable = scratch.path() + "/Deep.app";
  scratch.write("Deep.app/Info.plist", deep);
  // A binary one of references nine bytes wide, which no list has.
  std::string wide = "bplist00\x09\x08" + std::string(6, '\0') + "\x01\x09";
  // Each pass adds seven zero bytes and a last one, giving the eight-byte big-endian numbers 1, 0
  // and 9. The zeros come from std::string(count, '\0') because a string literal converted to
  // std::string would end at its first zero.
  for (const char last : {'\x01', '\x00', '\x09'}) wide += std::string(7, '\0') + last;
  const std::string unreadableBinary = scratch.path() + "/Wide.app";
  scratch.write("Wide.app/Info.plist", wide);
  // The first path is the scratch folder itself, which has no Info.plist at its top. It and the
  // bundle without an identifier end at the path; the two unreadable lists add the reader's reason
  // after a further colon.
  const struct {
    std::string path;
    std::string cause;
  } refusals[] = {
      {scratch.path(), "Could not obtain Bundle ID for bundle '" + vnp::fnd::lastPathComponent(scratch.path()) +
                           "' at " + scratch.path()},
      {kFixtures + "/NoIdentifier.app",
       "Could not obtain Bundle ID for bundle 'NoIdentifier.app' at " + kFixtures + "/NoIdentifier.app"},
      {unreadable, "Could not obtain Bundle ID for bundle 'Deep.app' at " + unreadable +
                       ": The data couldn\u2019t be read because it isn\u2019t in the correct format.: unreadable XML "
                       "property list: too deeply nested content at line 1"},
      {unreadableBinary, "Could not obtain Bundle ID for bundle 'Wide.app' at " + unreadableBinary +
                             ": The data couldn\u2019t be read because it isn\u2019t in the correct format.: "
                             "unreadable binary property list: a reference size of 9 bytes"},
  };
  for (const auto& refusal : refusals) {
    InstallFixture fixture;
    // The type matters as much as the text: the lookup error must come out as it is and not be
    // wrapped into an install failure.
    const auto error = thrown<SimulatorApplicationLookupError>([&] { fixture.install(refusal.path); });
    EXPECT_EQ(error.description(),
              "Could not determine Application information for path " + refusal.path + ": " + refusal.cause);
    EXPECT_TRUE(error.underlying());
    EXPECT_EQ(fixture.installCalls(), 0);
  }
  {
    InstallFixture fixture;
    // The message lists what the executable holds and what the simulator runs, and names the
    // executable's own path within the bundle. X86Only shares no entry with the simulator's list,
    // so it is refused.
    EXPECT_EQ(thrown<I>([&] { fixture.install(kFixtures + "/X86Only.app"); }).description(),
              "Simulator does not support any of the architectures ([x86_64]) of the executable at " + kFixtures +
                  "/X86Only.app/X86Only. Simulator Archs ([arm64, armv7, armv7s])");
  }
  {
    // The bundle is sound, but its identifier belongs to a system application.
    InstallFixture fixture;
    // The record is put on the device before the install, because the refusal comes from the type
    // of the application already listed under that identifier, not from anything in the bundle.
    const std::string system = kFixtures + "/FakeSafari.app";
    (*fixture.device->installedApps)["com.apple.mobilesafari"] = appInfo(system, "com.apple.mobilesafari", "System");
    // The expected description is made from the same record by the same conversion, so this test
    // does not have to change when the way an installed application is printed does.
    const auto installed =
        SimulatorApplicationCommands::installedApplication(appInfo(system, "com.apple.mobilesafari", "System"));
    EXPECT_EQ(thrown<I>([&] { fixture.install(system); }).description(),
              "Cannot install app as it is a system app " + installed.description());
    EXPECT_EQ(fixture.installCalls(), 0);
  }
  {
    // A universal executable with an arm64 slice installs, with its identifier in the options.
    InstallFixture fixture;
    const auto installed = fixture.install(kFixtures + "/Groups.app");
    EXPECT_EQ(installed.bundle().identifier(), "com.quorvel.vnsim.Groups");
    // The last call is the lookup by identifier, so the application returned is the one the device
    // reports after the install and not merely what was read from the bundle.
    EXPECT_EQ(fixture.device->applicationCalls.back(), "propertiesOfApplication com.quorvel.vnsim.Groups");
    EXPECT_EQ(std::count_if(fixture.device->applicationCalls.begin(), fixture.device->applicationCalls.end(),
                            [](const std::string& call) {
                              // Only the two ends are compared. The folder between them is the
                              // private one that holds the copy, and its name is not known
                              // beforehand.
                              return call.starts_with("installApplication ") &&
                                     call.ends_with("/Groups.app com.quorvel.vnsim.Groups");
                            }),
              1);
  }
}

// Two folders each hold a Demo.app, one really Demo and the other really Groups. Exchanging the
// first folder with a link to the second changes what the path leads to while the path itself
// stays the same.
TEST(SimulatorApplicationInstallTests, TheDeviceInstallsAPrivateCopyOfWhatTheChecksRead) {
  namespace fs = std::filesystem;
  vn::testing::ScratchDirectory scratch;
  fs::create_directories(scratch / "parent");
  fs::create_directories(scratch / "other");
  fs::copy(kDemoPath, scratch / "parent/Demo.app", fs::copy_options::recursive);
  fs::copy(kFixtures + "/Groups.app", scratch / "other/Demo.app", fs::copy_options::recursive);
  // The link is relative and stays in the scratch folder when it is renamed, so it leads to
  // "other" under either name.
  fs::create_directory_symlink("other", scratch / "swap");
  const std::string path = scratch / "parent/Demo.app";
  // RENAME_EXCHANGE swaps the two names in one step, so there is no moment at which the path is
  // missing, and a second call undoes the first. ASSERT_EQ returns from its function without a
  // value, which is why the lambda returns nothing.
  const auto swapParent = [&] {
    ASSERT_EQ(
        ::renameat2(AT_FDCWD, (scratch / "parent").c_str(), AT_FDCWD, (scratch / "swap").c_str(), RENAME_EXCHANGE), 0);
  };
  {
    // In an owner-only folder, gone once the install is over.
    InstallFixture fixture;
    std::string given;
    std::string executable;
    fs::perms folder{};
    // The fixture's own hook is copied into the capture before it is replaced, and is called at
    // the end. Without it the application would not be listed and the lookup after the install
    // would fail. The copy must be examined in here, since it is gone once install() returns.
    fixture.device->onInstall = [&, listed = fixture.device->onInstall](const std::string& bundle,
                                                                        const std::string& identifier) {
      given = bundle;
      // symlink_status looks at the folder itself, so a link to a folder with the right
      // permissions would not pass for it.
      folder = fs::symlink_status(fs::path(bundle).parent_path()).permissions();
      executable = vn::testing::readFile(bundle + "/Demo");
      listed(bundle, identifier);
    };
    EXPECT_EQ(fixture.install(path).bundle().identifier(), kDemo);
    // The bundle keeps its name although its folder differs, so the device still gets something
    // called Demo.app.
    EXPECT_EQ(fs::path(given).filename(), "Demo.app");
    EXPECT_NE(given, path);
    EXPECT_EQ(folder, fs::perms::owner_all);
    EXPECT_EQ(executable, vn::testing::readFile(path + "/Demo"));
    EXPECT_FALSE(fs::exists(given));
  }
  {
    // The parent swapped for a link to another bundle after the checks read the bundle.
    InstallFixture fixture;
    // The lookup falls between the checks and the copying, which makes it the place to interfere.
    // std::exchange gives false the first time and true afterwards, so a further lookup does not
    // swap the folders back.
    fixture.device->onLookup = [&, swapped = false]() mutable {
      if (!std::exchange(swapped, true)) swapParent();
    };
    EXPECT_EQ(thrown<I>([&] { fixture.install(path); }).description(),
              "Cannot install the app at " + path + " as it changed while it was read");
    EXPECT_EQ(fixture.installCalls(), 0);
    // The second exchange puts the real folder back under its own name before the scratch folder
    // is cleared.
    swapParent();
  }
}

// Every file the install reads is resolved beneath the bundle, by its name and by its links: one
// that leads out, or an executable named by a path, is refused before the device is asked, named
// as the bundle names it.
TEST(SimulatorApplicationInstallTests, AFileThatLeadsOutOfTheBundleIsRefusedAsSuch) {
  namespace fs = std::filesystem;
  // The three helpers name the bundle by the path given to install() and the file by its name in
  // the bundle. A refusal that showed the link's target or the private copy's path would not
  // match.
  const auto executableOutside = [](const std::string& path, const std::string& name) {
    return "Cannot install the app at " + path + " as a link on the way to its executable " + name +
           " leads out of the bundle.";
  };
  const auto executablePath = [](const std::string& path, const std::string& name) {
    return "Cannot install the app at " + path + " as its executable name " + name +
           " is a path, where CFBundleExecutable names a file in the bundle.";
  };
  const auto infoPlistOutside = [](const std::string& path, const std::string& place) {
    return "Cannot install the app at " + path + " as a link on the way to its property list " + place +
           " leads out of the bundle.";
  };
  // Each case changes a sound copy of Demo in one way and returns the text it expects. The files
  // it points to outside are sound too, so the place, and not a missing or broken file, is the
  // reason for the refusal.
  const struct {
    const char* label;
    // Sets up the bundle at `path` in the scratch folder, which holds copies of the executable and
    // the Info.plist at outside/Demo and outside/Info.plist; answers the expected refusal.
    std::function<std::string(const std::string& scratch, const std::string& path)> make;
  } cases[] = {
      {"a name above the bundle", [&](auto&, auto& path) { return executablePath(path, setExecutable(path, "../x")); }},
      {"an absolute name of the bundle's own file",
       [&](auto&, auto& path) { return executablePath(path, setExecutable(path, path + "/Demo")); }},
      {"an absolute name of a host program",
       [&](auto&, auto& path) { return executablePath(path, setExecutable(path, "/bin/sh")); }},
      {"a name in a folder of the bundle",
       [&](auto&, auto& path) {
         // The executable is really there and inside the bundle, so this case is refused for the
         // slash in its name alone.
         fs::create_directory(path + "/sub");
         fs::copy_file(kDemoPath + "/Demo", path + "/sub/x");
         return executablePath(path, setExecutable(path, "sub/x"));
       }},
      {"the executable an absolute link out",
       [&](auto& scratch, auto& path) {
         // The file has to go first, as creating a link fails where the name is taken.
         fs::remove(path + "/Demo");
         fs::create_symlink(scratch + "/outside/Demo", path + "/Demo");
         return executableOutside(path, "Demo");
       }},
      {"the executable a relative link out",
       [&](auto&, auto& path) {
         fs::remove(path + "/Demo");
         // A relative target is resolved from the folder that holds the link. From Out.app,
         // "../outside/Demo" is the copy in the scratch folder beside the bundle.
         fs::create_symlink("../outside/Demo", path + "/Demo");
         return executableOutside(path, "Demo");
       }},
      {"the executable a link that leaves the bundle and comes back",
       [&](auto&, auto& path) {
         fs::rename(path + "/Demo", path + "/Real");
         // The link climbs to the scratch folder and enters Out.app again, ending at a file of the
         // bundle. Comparing only the final path would accept it, so each step on the way has to
         // stay inside.
         fs::create_symlink("../Out.app/Real", path + "/Demo");
         return executableOutside(path, "Demo");
       }},
      {"the Info.plist a link out",
       [&](auto& scratch, auto& path) {
         fs::remove(path + "/Info.plist");
         fs::create_symlink(scratch + "/outside/Info.plist", path + "/Info.plist");
         return infoPlistOutside(path, "Info.plist");
       }},
      {"an Info.plist read first, in a folder linked out",
       [&](auto&, auto& path) {
         // The sound Info.plist at the top stays in place. That the refusal names
         // Resources/Info.plist shows that this place is tried earlier and that an escape there
         // does not fall through to the next one.
         fs::create_directory_symlink("../outside", path + "/Resources");
         return infoPlistOutside(path, "Resources/Info.plist");
       }},
      {"both layouts, each with its own list",
       [&](auto&, auto& path) {
         // Either layout would be complete by itself, with a list and an executable, so the
         // refusal rests only on there being two lists.
         fs::create_directories(path + "/Contents/MacOS");
         fs::copy_file(path + "/Info.plist", path + "/Contents/Info.plist");
         fs::copy_file(kDemoPath + "/Demo", path + "/Contents/MacOS/Demo");
         return "Cannot install the app at " + path +
                " as it holds two property lists, Contents/Info.plist and Info.plist, and only one may say what the "
                "app is.";
       }},
      {"an executable that is a FIFO",
       [&](auto&, auto& path) {
         fs::remove(path + "/Demo");
         // Opening a FIFO to read normally waits until someone writes. The install must therefore
         // learn the file's type without such an open; if it did not, this case would hang rather
         // than fail.
         if (::mkfifo((path + "/Demo").c_str(), 0700) != 0) throw std::runtime_error("mkfifo");
         return "Cannot install the app at " + path + " as its executable Demo is not a regular file.";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    vn::testing::ScratchDirectory scratch;
    const std::string path = scratch / "Out.app";
    fs::copy(kDemoPath, path, fs::copy_options::recursive);
    fs::create_directory(scratch / "outside");
    fs::copy_file(kDemoPath + "/Demo", scratch / "outside/Demo");
    fs::copy_file(kDemoPath + "/Info.plist", scratch / "outside/Info.plist");
    // The target of the "../x" case exists, so that case cannot pass merely because the file was
    // not found.
    fs::copy_file(kDemoPath + "/Demo", scratch / "x");
    // The change to the bundle happens in this call, so it must come after the copies above, which
    // some cases link to, and before the install.
    const std::string expected = c.make(scratch.path(), path);
    InstallFixture fixture;
    EXPECT_EQ(thrown<I>([&] { fixture.install(path); }).description(), expected);
    EXPECT_EQ(fixture.installCalls(), 0);
  }
}

// Links that stay within the bundle are followed, and the device's copy keeps them.
TEST(SimulatorApplicationInstallTests, LinksWithinTheBundleInstall) {
  namespace fs = std::filesystem;
  vn::testing::ScratchDirectory scratch;
  const std::string path = scratch / "Demo.app";
  fs::copy(kDemoPath, path, fs::copy_options::recursive);
  // The executable is reached through two links: Demo leads to MacOS/Demo, and MacOS leads to
  // bin/real, which gives bin/real/Demo. Both a linked file and a linked folder on the way are
  // thus covered.
  fs::create_directories(path + "/bin/real");
  fs::rename(path + "/Demo", path + "/bin/real/Demo");
  fs::create_directory_symlink("bin/real", path + "/MacOS");
  fs::create_symlink("MacOS/Demo", path + "/Demo");
  InstallFixture fixture;
  EXPECT_EQ(fixture.install(path).bundle().identifier(), kDemo);
  EXPECT_EQ(fixture.installCalls(), 1);
}

// A link swapped in after the checks read the bundle is found in the copy the device would get.
TEST(SimulatorApplicationInstallTests, ALinkOutMadeAfterTheChecksIsRefused) {
  namespace fs = std::filesystem;
  vn::testing::ScratchDirectory scratch;
  const std::string path = scratch / "Demo.app";
  fs::copy(kDemoPath, path, fs::copy_options::recursive);
  // The target is a sound executable outside the bundle, so the link put in below does not dangle
  // and only where it leads can be objected to.
  fs::copy_file(kDemoPath + "/Demo", scratch / "Demo");
  InstallFixture fixture;
  // The bundle is still sound when the checks read it and is altered once, at the first lookup.
  // Later lookups return early, as a second creation of the link would fail.
  fixture.device->onLookup = [&, swapped = false]() mutable {
    if (std::exchange(swapped, true)) return;
    fs::remove(path + "/Demo");
    fs::create_symlink(scratch / "Demo", path + "/Demo");
  };
  // The text is the same as for a link found by the checks and names the path the caller gave,
  // though the link is noticed in the copy.
  EXPECT_EQ(
      thrown<I>([&] { fixture.install(path); }).description(),
      "Cannot install the app at " + path + " as a link on the way to its executable Demo leads out of the bundle.");
  EXPECT_EQ(fixture.installCalls(), 0);
}

TEST(SimulatorApplicationInstallTests, OnlyThePlatformsInfoPlistFailureIsRetriedAndOnlyOnce) {
  {
    InstallFixture fixture;
    // The results are used up one for each install call. With a single failure here the first
    // attempt fails and the second, finding none left, succeeds.
    fixture.device->installResults = {platformError(kReinstallBug)};
    EXPECT_EQ(fixture.install().bundle().identifier(), kDemo);
    EXPECT_EQ(fixture.installCalls(), 2);
    EXPECT_TRUE(fixture.retried());
  }
  {
    // The words may sit in an underlying error: the full text form finds them.
    InstallFixture fixture;
    // The outer text, "Install failed", would not earn a retry by itself. The words are in the
    // nested error's user information, so the search must cover more than the top description.
    fixture.device->installResults = {platformError(
        "Install failed", Dict{{vnp::fnd::kUnderlyingErrorKey,
                                Dict{{"domain", "MIInstallerErrorDomain"},
                                     {"code", std::int64_t{35}},
                                     {"userInfo", Dict{{vnp::fnd::kLocalizedDescriptionKey, kReinstallBug}}}}}})};
    EXPECT_EQ(fixture.install().bundle().identifier(), kDemo);
    EXPECT_EQ(fixture.installCalls(), 2);
  }
  {
    InstallFixture fixture;
    // The same failure twice: the second attempt is not followed by a third, and its error becomes
    // the cause of the install failure.
    fixture.device->installResults = {platformError(kReinstallBug), platformError(kReinstallBug)};
    EXPECT_EQ(thrown<I>([&] { fixture.install(); }).description(), kInstallFailed + ": " + kReinstallBug);
    EXPECT_EQ(fixture.installCalls(), 2);
  }
  {
    InstallFixture fixture;
    // Any other platform error is final at once, with one call and no retry in the log, and
    // remains available as the underlying error.
    fixture.device->installResults = {platformError("The disk is full")};
    const auto failed = thrown<I>([&] { fixture.install(); });
    EXPECT_EQ(failed.description(), kInstallFailed + ": The disk is full");
    EXPECT_TRUE(failed.underlying());
    EXPECT_EQ(fixture.installCalls(), 1);
    EXPECT_FALSE(fixture.retried());
  }
}

TEST(SimulatorApplicationInstallTests, AFailedResolutionIsAnInstallFailureUnlessItFollowsARetry) {
  {
    InstallFixture fixture;
    // Without the hook the install succeeds but the application is never listed, so the lookup
    // that follows finds nothing. That is reported as an install failure, and the device is not
    // asked to install again.
    fixture.device->onInstall = nullptr;
    // Why the installed application could not be found is the cause.
    EXPECT_TRUE(thrown<I>([&] { fixture.install(); }).description().starts_with(kInstallFailed + ": "));
    EXPECT_EQ(fixture.installCalls(), 1);
  }
  {
    InstallFixture fixture;
    fixture.device->onInstall = nullptr;
    // Here the first install meets the retried failure and the second succeeds, but the lookup
    // fails. After a retry that error comes out as the platform's own, without the "Failed to
    // install" text around it.
    fixture.device->installedAppsError = platformError("No such application");
    fixture.device->installResults = {platformError(kReinstallBug)};
    const auto error = thrown<vnp::fnd::Error>([&] { fixture.install(); });
    EXPECT_EQ(error.localizedDescription(), "No such application");
    EXPECT_EQ(fixture.installCalls(), 2);
  }
}

TEST(SimulatorApplicationInstallTests, FailuresAreSortedIntoWhatPassesWhatIsRetriedAndWhatIsAnInstallFailure) {
  // Stands in for the caller's wrapping step: the sorting passes on the failure it wants wrapped,
  // and this decides the type and text around it.
  const auto installFailure = [](std::exception_ptr failure) {
    return I(I::InstallFailed{"Name: Demo | ID: d", "[]", std::move(failure)});
  };
  // Turns each outcome into a string to compare: a true result into "retry", a false one into
  // "nothing", an install error into its text. Cancellation is told apart from other exceptions,
  // which would otherwise look alike.
  auto sorted = [&](std::exception_ptr failure, bool retryAllowed) -> std::string {
    try {
      return SimulatorApplicationCommands::sortInstallFailure(failure, retryAllowed, installFailure) ? "retry"
                                                                                                     : "nothing";
    } catch (const I& error) {
      return error.description();
    } catch (...) {
      return isCancellation(std::current_exception()) ? "cancellation" : "other";
    }
  };
  const std::string failed = "Failed to install Application Name: Demo | ID: d with options []";
  const auto suspended = I(I::ProcessSuspended{"d", 7, false});
  // Errors that already explain why an install cannot start pass with their own text, whether or
  // not a retry is still allowed. The missing executable further down is an install error too, yet
  // it gets wrapped.
  EXPECT_EQ(sorted(std::make_exception_ptr(suspended), true), suspended.description());
  EXPECT_EQ(sorted(std::make_exception_ptr(I(I::TargetNotBooted{"Shutdown"})), false),
            I(I::TargetNotBooted{"Shutdown"}).description());
  // What was turned into an install failure is kept as its cause.
  EXPECT_EQ(sorted(std::make_exception_ptr(I(I::ApplicationMissingExecutable{"/a"})), true),
            failed + ": Cannot install the app at /a as it has no executable");
  // The same failure gives both results here and in the next check; only the flag differs. That
  // flag is what limits the retries to one.
  EXPECT_EQ(sorted(std::make_exception_ptr(*platformError(kReinstallBug)), true), "retry");
  EXPECT_EQ(sorted(std::make_exception_ptr(*platformError(kReinstallBug)), false), failed + ": " + kReinstallBug);
  // An exception from outside the platform is wrapped as well, with its what() text as the cause.
  EXPECT_EQ(sorted(std::make_exception_ptr(std::runtime_error("odd")), true), failed + ": odd");
  // Cancellation must not be wrapped, or the caller would take a stopped task for a failed
  // install. It also must not lead to a retry, although one is allowed here.
  EXPECT_EQ(sorted(cancellationError(), true), "cancellation");
}

}  // namespace

namespace {

TEST(SimulatorApplicationInstallTests, EachErrorCaseRendersItsSentence) {
  // The first case has no cause, so its text ends after the options with no colon. The two
  // suspended cases differ only in the flag for an attached debugger, which changes the advice
  // from resuming the app to detaching the debugger.
  const std::vector<std::pair<I, std::string>> cases = {
      {I(I::InstallFailed{"Name: Demo | ID: d", "[\"CFBundleIdentifier\": \"d\"]"}),
       "Failed to install Application Name: Demo | ID: d with options [\"CFBundleIdentifier\": \"d\"]"},
      {I(I::ProcessSuspended{"d", 42, true}),
       "Cannot install 'd' because its existing process (PID 42) is suspended. A debugger is attached; detach the "
       "debugger or terminate the app, then retry."},
      {I(I::ProcessSuspended{"d", 42, false}),
       "Cannot install 'd' because its existing process (PID 42) is suspended. Resume or terminate the app, then "
       "retry."},
      {I(I::ProcessDebuggerAttached{"d", 42}),
       "Cannot install 'd' because a debugger is attached to its existing process (PID 42). Detach the debugger or "
       "terminate the app, then retry."},
      {I(I::TargetNotBooted{"Shutdown"}),
       "Cannot install an application because the Simulator is not booted (state: Shutdown). Boot it, then retry."},
      {I(I::TargetUnavailable{"gone"}),
       "Cannot install an application because CoreSimulator reports the target as unavailable: gone"},
      {I(I::InstallingSystemApplication{"Safari"}), "Cannot install app as it is a system app Safari"},
      {I(I::ApplicationMissingExecutable{"/a.app"}), "Cannot install the app at /a.app as it has no executable"},
      {I(I::ExecutableOutsideBundle{"/a.app", "a"}),
       "Cannot install the app at /a.app as a link on the way to its executable a leads out of the bundle."},
      {I(I::InfoPlistOutsideBundle{"/a.app", "Contents/Info.plist"}),
       "Cannot install the app at /a.app as a link on the way to its property list Contents/Info.plist leads out of "
       "the bundle."},
      {I(I::UnsupportedArchitectures{{"i386", "x86_64"}, "/a.app/a", {"arm64"}}),
       "Simulator does not support any of the architectures ([i386, x86_64]) of the executable at /a.app/a. "
       "Simulator Archs ([arm64])"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(PlatformErrorFullDescriptionTests, ShowsDomainCodeUserInformationAndNestedErrors) {
  // The nested error has no description of its own, so the expected text holds the standard
  // sentence made from its domain and code. User information is listed by key in sorted order:
  // Count, then the two NS keys.
  const vnp::fnd::Error error(
      "D", 2,
      Dict{{vnp::fnd::kLocalizedDescriptionKey, "Top"},
           {"Count", std::int64_t{3}},
           {vnp::fnd::kUnderlyingErrorKey,
            Dict{{"domain", "Inner"}, {"code", std::int64_t{5}}, {"userInfo", Dict{{"Path", "/x"}}}}}});
  EXPECT_EQ(
      vnp::fnd::fullDescription(error),
      "Error Domain=D Code=2 \"Top\" UserInfo={Count=3, NSLocalizedDescription=Top, "
      "NSUnderlyingError=Error Domain=Inner Code=5 \"The operation couldn\u2019t be completed. (Inner error 5.)\" "
      "UserInfo={Path=/x}}");
  // However deep the nesting, the text stays bounded.
  Dict nested{{"domain", "N"}};
  // Builds the chain from the inside out, each pass wrapping the last result as the underlying
  // error of a new one.
  for (int level = 0; level < 100; ++level) {
    nested = Dict{{"domain", "N"}, {"userInfo", Dict{{vnp::fnd::kUnderlyingErrorKey, nested}}}};
  }
  const auto deep = vnp::fnd::fullDescription(vnp::fnd::Error("D", 1, Dict{{vnp::fnd::kUnderlyingErrorKey, nested}}));
  // A hundred levels at well over twenty characters each would pass 2000 if written in full, so
  // this limit shows that the text was cut; the dots show that the cut is marked.
  EXPECT_LT(deep.size(), 2000u);
  EXPECT_NE(deep.find("..."), std::string::npos);
}

}  // namespace
