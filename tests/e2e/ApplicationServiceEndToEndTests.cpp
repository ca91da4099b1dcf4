// The application service of a booted stand-in device, through the simulator framework's device
// calls and the library's launchctl-based lookups: what the device keeps is read back from its
// test control, its data directory and its processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "VnControlCore/Management/TargetCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationCommands.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationInstallError.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationUninstallError.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/cf/Value.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using vn::testing::eventually;
using namespace vn;
using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;
using vn::testing::thrown;
namespace fs = std::filesystem;

// Root of the built fixture bundles. The tests append names such as "/Demo.app" to it, so it
// carries no trailing slash.
const std::string kFixtures = VN_BUILD_DIR "/fixtures/apps";
constexpr const char* kDemoIdentifier = "com.quorvel.vnsim.Demo";
constexpr const char* kGroups = "com.quorvel.vnsim.Groups";
// Both Demo.app and Groups.app declare this group, which is what lets a test watch it outlive one
// of them.
constexpr const char* kSharedGroup = "group.com.quorvel.vnsim.shared";

// Reads to the end of the stream instead of asking for a size first, which also suits files under
// /proc, whose reported size is 0. A file that cannot be opened reads as an empty string, so
// callers can poll for one that does not exist yet.
std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Waits up to a few seconds for the condition.
// The one-letter state of a process, or ' ' when it is gone.
char processState(pid_t pid) {
  const std::string stat = contentsOf("/proc/" + std::to_string(pid) + "/stat");
  // The line has the form "pid (name) state ...", and the name may itself hold spaces and
  // parentheses, so the last closing one is searched for. In "42 (my) app) T 1" the state T stands
  // two characters after it.
  const auto end = stat.rfind(')');
  // The npos test comes first, as adding 2 to npos would wrap round to a small index. A process
  // that has ended but is not yet reaped still has its stat file and gives 'Z', so ' ' means that
  // it was reaped as well.
  return end == std::string::npos || end + 2 >= stat.size() ? ' ' : stat[end + 2];
}

// Each test gets a device of its own, booted and without fixture applications. Tests reach it by
// three routes: device_ for the framework's calls, simulator_ for the library's commands, and the
// vnsim tool for the device's own account of its state. Comparing the routes is how most of the
// checks work.
class ApplicationServiceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("app phone");
    devices_.boot(udid_);
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
    device_ = simulator_->device();
    // The data directory is an optional value and is dereferenced unchecked, so this has to come
    // after the boot and after the check that the simulator was found.
    data_ = *simulator_->dataDirectory();
  }

  // Runs the control tool anew on every call, so the result is a snapshot that does not follow
  // later changes. Output that is not JSON makes parse throw, which fails the calling test.
  nlohmann::json dump() {
    return nlohmann::json::parse(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "dump"}).output);
  }
  nlohmann::json dumpedApplication(const std::string& identifier) {
    // The snapshot is kept in a named variable because the loop walks a reference into it; looping
    // straight over dump()["applications"] would leave that reference dangling.
    const auto state = dump();
    for (const auto& application : state["applications"]) {
      if (application["identifier"] == identifier) return application;
    }
    // An application that is not listed comes back as JSON null. Indexing a null value gives null
    // again, so a check such as ["pid"].is_null() also holds for an unlisted application; a test
    // that means "listed, but not running" has to establish the listing separately.
    return nullptr;
  }

  // Turns the framework's pair of result and out-parameter into one value: null for success, the
  // error otherwise. The identifier is passed on as the one the caller expects, and the device
  // refuses a bundle that carries another.
  vnp::fnd::ErrorRef install(const std::string& bundle, const std::string& identifier) {
    vnp::fnd::ErrorRef error;
    if (device_->installApplication(kFixtures + "/" + bundle, {{"CFBundleIdentifier", identifier}}, &error)) {
      return nullptr;
    }
    // A failure without an error would return null and look like success to the caller, so it is
    // reported here.
    EXPECT_NE(error, nullptr);
    return error;
  }

  // The launch's pid, or its error.
  std::pair<pid_t, vnp::fnd::ErrorRef> launch(const std::string& identifier, const vnp::cf::Dict& options) {
    // The callback captures this local promise by reference. That holds because get() below keeps
    // the function from returning until the callback has set the value.
    std::promise<std::pair<pid_t, vnp::fnd::ErrorRef>> done;
    // The answer is delivered on queue_, not on the test's thread, which is blocked in get()
    // meanwhile. Delivery on the waiting thread could not happen. The pair reverses the callback's
    // order and puts the pid first.
    device_->launchApplicationAsyncWithID(identifier, options, queue_, [&](vnp::fnd::ErrorRef error, pid_t pid) {
      done.set_value({pid, error});
    });
    return done.get_future().get();
  }

  // Declared first so that it is destroyed last, after the simulator, the device and the bootstrap
  // that work on its directory.
  DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
  std::shared_ptr<vnp::cs::SimDevice> device_;
  std::string data_;
  // A queue of the fixture's own for launch callbacks, apart from the main queue that SetUp has
  // served.
  vnp::dispatch::Queue queue_{"com.quorvel.vnsim.tests.launches"};
};

TEST_F(ApplicationServiceEndToEnd, InstalledApplicationsAreListedWithTheirContainersBesideTheSystemOnes) {
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  vnp::fnd::ErrorRef error;
  const auto listing = device_->installedAppsWithError(&error);
  ASSERT_TRUE(listing) << error->localizedDescription();
  for (const char* system : {"com.apple.mobilesafari", "com.apple.Preferences"}) {
    // Fatal, because the lookup by the same key that follows needs the entry to be there.
    ASSERT_TRUE(listing->contains(system)) << system;
    const auto& info = *listing->at(system).get<vnp::cf::Dict>();
    EXPECT_EQ(*info.at("ApplicationType").get<std::string>(), "System");
    // The system applications are listed without a data container, which sets them apart from the
    // installed one checked below.
    EXPECT_FALSE(info.contains("DataContainer"));
  }
  const auto& demo = *listing->at(kDemoIdentifier).get<vnp::cf::Dict>();
  EXPECT_EQ(*demo.at("ApplicationType").get<std::string>(), "User");
  EXPECT_EQ(*demo.at("CFBundleName").get<std::string>(), "Demo");
  const std::string bundle = *demo.at("Path").get<std::string>();
  // The prefix is checked and not the full path, since the device picks the folder name under
  // Application for itself.
  EXPECT_TRUE(bundle.starts_with(data_ + "/Containers/Bundle/Application/")) << bundle;
  EXPECT_TRUE(fs::is_regular_file(bundle + "/Demo"));
  const auto* container = demo.at("DataContainer").get<vnp::cf::URL>();
  ASSERT_NE(container, nullptr);
  EXPECT_TRUE(container->path.starts_with(data_ + "/Containers/Data/Application/")) << container->path;
  const auto& groups = *demo.at("GroupContainers").get<vnp::cf::Dict>();
  ASSERT_TRUE(groups.contains(kSharedGroup));
  // Being listed is not enough: the group's folder must already exist on disk once the install has
  // returned.
  EXPECT_TRUE(fs::is_directory(groups.at(kSharedGroup).get<vnp::cf::URL>()->path));

  EXPECT_TRUE(device_->applicationIsInstalled(kDemoIdentifier, &error));
  EXPECT_FALSE(device_->applicationIsInstalled("com.quorvel.vnsim.Missing", &error));
  // The framework's listing and the device's own dump have to name the same container folder.
  EXPECT_EQ(dumpedApplication(kDemoIdentifier)["dataContainer"], container->path);
}

TEST_F(ApplicationServiceEndToEnd, AReinstallKeepsTheDataAndGroupsStayWhileAnotherApplicationDeclaresThem) {
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  ASSERT_EQ(install("Groups.app", kGroups), nullptr);
  // The path is noted before the reinstall and the uninstall, as it can no longer be looked up
  // once the application is gone.
  const std::string container = dumpedApplication(kDemoIdentifier)["dataContainer"];
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the reinstall starts.
  std::ofstream(container + "/Documents/kept") << "kept";
  const std::string shared = dumpedApplication(kDemoIdentifier)["groupContainers"][kSharedGroup];
  EXPECT_EQ(dumpedApplication(kGroups)["groupContainers"][kSharedGroup], shared);

  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  EXPECT_EQ(contentsOf(container + "/Documents/kept"), "kept");
  // Three installs of two applications must leave two folders. A third would be the replaced copy
  // of Demo.app left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ + "/Containers/Bundle/Application"), {}), 2);

  vnp::fnd::ErrorRef error;
  ASSERT_TRUE(device_->uninstallApplication(kDemoIdentifier, {}, &error));
  EXPECT_FALSE(fs::exists(container));
  EXPECT_TRUE(fs::exists(shared)) << "Groups still declares the shared group";
  // This group is read from the Groups application while that is still listed. After the next
  // uninstall no application declares either group, so both folders must go.
  const std::string own = dumpedApplication(kGroups)["groupContainers"]["group.com.quorvel.vnsim.groups"];
  ASSERT_TRUE(device_->uninstallApplication(kGroups, {}, &error));
  EXPECT_FALSE(fs::exists(shared));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(device_->uninstallApplication(kGroups, {}, &error));
  EXPECT_FALSE(device_->uninstallApplication("com.apple.mobilesafari", {}, &error));
  // Both failing calls above write to the same error, and the later one is read here, so the text
  // has to be about the system application.
  EXPECT_NE(error->localizedDescription().find("system application"), std::string::npos);
}

// A trailing slash names the same bundle: a reinstall through it replaces the application, through
// the device call and through the library alike.
TEST_F(ApplicationServiceEndToEnd, AReinstallFromAPathEndingInASlashKeepsTheApplication) {
  // Gives an empty string when the application is in order, and otherwise what was found instead,
  // so a failed comparison with "" prints the cause. The folder must still be called Demo.app: the
  // last component of a path ending in a slash is empty to std::filesystem, and a copy named after
  // that would lose its name.
  auto stillInstalled = [&] {
    vnp::fnd::ErrorRef error;
    const auto listing = device_->installedAppsWithError(&error);
    if (!listing || !listing->contains(kDemoIdentifier)) return std::string("not installed");
    const std::string bundle = *listing->at(kDemoIdentifier).get<vnp::cf::Dict>()->at("Path").get<std::string>();
    return bundle.ends_with("/Demo.app") && fs::is_regular_file(bundle + "/Demo") ? std::string() : bundle;
  };
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  ASSERT_EQ(install("Demo.app/", kDemoIdentifier), nullptr);
  EXPECT_EQ(stillInstalled(), "");
  // Two slashes this time, through the library, which covers the path as the library hands it on
  // to the device.
  const auto installed = runTask(simulator_->application()->install(kFixtures + "/Demo.app//"));
  EXPECT_EQ(installed.bundle().identifier(), kDemoIdentifier);
  EXPECT_EQ(stillInstalled(), "");
  // One folder after three installs shows that each spelling of the path replaced the copy before
  // it instead of adding another.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ + "/Containers/Bundle/Application"), {}), 1);
}

TEST_F(ApplicationServiceEndToEnd, BundlesTheDeviceCannotTakeAreRefusedWithNothingLeftBehind) {
  vn::testing::ScratchDirectory scratch;
  // Each row pairs a bundle and the identifier claimed for it with a piece of the expected
  // message. The first row is a sound bundle under a wrong identifier; the last is a folder with
  // no Info.plist in it.
  const struct {
    std::string bundle;
    std::string identifier;
    std::string says;
  } refusals[] = {
      {kFixtures + "/Demo.app", "com.quorvel.vnsim.Other", "but the bundle is"},
      {kFixtures + "/FakeSafari.app", "com.apple.mobilesafari", "system application"},
      {kFixtures + "/NoIdentifier.app", "com.quorvel.vnsim.NoIdentifier", "has no CFBundleIdentifier"},
      {scratch.path(), "com.quorvel.vnsim.Nothing", "Failed to load Info.plist from bundle at path"},
  };
  for (const auto& refusal : refusals) {
    // A fresh error for each row, so that no row can pass on the text left by the one before.
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(device_->installApplication(refusal.bundle, {{"CFBundleIdentifier", refusal.identifier}}, &error));
    ASSERT_NE(error, nullptr) << refusal.bundle;
    EXPECT_NE(error->localizedDescription().find(refusal.says), std::string::npos) << error->localizedDescription();
  }
  const fs::path bundles = data_ + "/Containers/Bundle/Application";
  // With no install having succeeded, the folder may not have been made at all. The existence test
  // must stand first, as is_empty throws for a missing path.
  EXPECT_TRUE(!fs::exists(bundles) || fs::is_empty(bundles));

  // A bundle that cannot be copied whole leaves no half copy, and says which of its items could not
  // be copied.
  const fs::path broken = scratch.path() + "/Broken.app";
  fs::copy(kFixtures + "/Demo.app", broken, fs::copy_options::recursive);
  // Opening a FIFO for reading normally blocks until something writes to it, so a copy that
  // treated this one as a file could hang. It has to be recognised by its type.
  ASSERT_EQ(::mkfifo((broken / "pipe").c_str(), 0600), 0);
  vnp::fnd::ErrorRef error;
  EXPECT_FALSE(device_->installApplication(broken, {{"CFBundleIdentifier", kDemoIdentifier}}, &error));
  ASSERT_NE(error, nullptr);
  // The message is compared whole: the bundle appears with its full path, the offending item
  // relative to the folder that holds the bundle.
  EXPECT_EQ(error->localizedDescription(), "Could not copy the bundle at " + broken.string() +
                                               ": cannot copy Broken.app/pipe: it is a socket, FIFO or device, which "
                                               "a bundle cannot hold");
  EXPECT_TRUE(!fs::exists(bundles) || fs::is_empty(bundles));
}

// A container's metadata names its application or group; a name holding a control character
// cannot be kept there, so the install is refused before a bundle or a container is made (each
// attempt used to leave both behind, unlisted and beyond uninstall).
TEST_F(ApplicationServiceEndToEnd, NamesTheMetadataCannotHoldAreRefusedWithNothingMade) {
  vn::testing::ScratchDirectory scratch;
  // Adds search permission for group and others, so that a process running as another user can
  // pass through the scratch folder to the bundles in it. The folder's contents do not become
  // listable by this.
  fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  // Copies Demo.app under a new name and overwrites the given keys in one of its property lists.
  // `list` selects the file, as the identifier lives in Info.plist and the groups in
  // Entitlements.plist.
  const auto bundleWith = [&](const std::string& name, const vnp::cf::Dict& changes, const std::string& list) {
    const fs::path bundle = scratch.path() + "/" + name;
    fs::copy(kFixtures + "/Demo.app", bundle, fs::copy_options::recursive);
    auto values = vnp::fnd::dictionaryWithContentsOfFile((bundle / list).string());
    EXPECT_TRUE(values) << list;
    for (const auto& [key, value] : changes) (*values)[key] = value;
    // Written in the binary form, which holds any control character.
    EXPECT_TRUE(
        vnp::fnd::writePropertyListToFile(*values, (bundle / list).string(), vnp::fnd::PropertyListFormat::binary));
    return bundle.string();
  };
  // A hex escape runs on for as long as hex digits follow. The letter x is not one, so this is the
  // byte 0x01 and then an x; a letter from a to f in its place would be taken into the escape.
  const std::string control = "com.probe.ctl\x01x";
  const std::string identified = bundleWith("Control.app", {{"CFBundleIdentifier", control}}, "Info.plist");
  // The first group is acceptable and the second is not, so the check has to look past the first
  // entry. No container may be made for the good one either.
  const std::string grouped =
      bundleWith("Grouped.app", {{"com.apple.security.application-groups", vnp::cf::Array{"group.ok", "group.\x1b"}}},
                 "Entitlements.plist");
  // Covers the roots of bundles, data containers and group containers, since an install makes
  // something under each of them. As these are EXPECT checks, one failing folder does not hide the
  // others.
  const auto nothingMade = [&] {
    for (const char* folder : {"Bundle/Application", "Data/Application", "Shared/AppGroup"}) {
      const fs::path made = data_ + "/Containers/" + folder;
      EXPECT_TRUE(!fs::exists(made) || fs::is_empty(made)) << folder;
    }
  };
  // The second round starts from whatever the first left, so a refusal that depends on earlier
  // state, or that leaves something behind, shows up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(device_->installApplication(identified, {{"CFBundleIdentifier", control}}, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->localizedDescription().find("holds the control character U+0001"), std::string::npos)
        << error->localizedDescription();
    // Cleared so that the checks for the second bundle cannot pass on the error of the first.
    error.reset();
    // The identifier is Demo's own and valid, so the group name is the one thing left to refuse.
    EXPECT_FALSE(device_->installApplication(grouped, {{"CFBundleIdentifier", kDemoIdentifier}}, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->localizedDescription().find("The application group group.\x1b of " + std::string(kDemoIdentifier) +
                                                 " holds the control character U+001B"),
              std::string::npos)
        << error->localizedDescription();
    nothingMade();
  }
  // Through the library the device's reason is the install's.
  const auto refused =
      thrown<SimulatorApplicationInstallError>([&] { runTask(simulator_->application()->install(identified)); });
  EXPECT_NE(std::string(refused.what()).find("holds the control character U+0001"), std::string::npos)
      << refused.what();
  nothingMade();
}

// A copy of Demo.app in the scratch folder, its Info.plist changed by `changes`.
std::string demoWith(const vn::testing::ScratchDirectory& scratch, const std::string& name,
                     const vnp::cf::Dict& changes = {}) {
  // The name must be new within the scratch folder: a recursive copy without an overwrite option
  // throws when it meets a file that is already there.
  const fs::path bundle = scratch.path() + "/" + name;
  fs::copy(kFixtures + "/Demo.app", bundle, fs::copy_options::recursive);
  auto info = vnp::fnd::dictionaryWithContentsOfFile((bundle / "Info.plist").string());
  EXPECT_TRUE(info);
  // Keys in `changes` replace those of the original list or are added to it; with the default
  // empty set the list is rewritten with its values unchanged.
  for (const auto& [key, value] : changes) (*info)[key] = value;
  EXPECT_TRUE(
      vnp::fnd::writePropertyListToFile(*info, (bundle / "Info.plist").string(), vnp::fnd::PropertyListFormat::xml));
  fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  return bundle.string();
}

// The library's checks and the device find a bundle's Info.plist and executable by one resolver:
// a bundle either would read differently, or whose executable is named by a path or is no file,
// is refused by both, and the device never runs a file the bundle does not hold.
TEST_F(ApplicationServiceEndToEnd, TheLibraryAndTheDeviceRefuseABundleTheyCouldReadDifferently) {
  vn::testing::ScratchDirectory scratch;
  // Each row holds the reason as the library words it and as the device words it. Both are matched
  // as parts of a message, so the text around them is free to differ.
  const struct {
    std::string label;
    std::string bundle;
    std::string library;
    std::string device;
  } cases[] = {
      {"both layouts",
       [&] {
         // The lambdas are called on the spot, so the bundles are built while the table is being
         // filled and exist before the loop begins. This one carries two complete layouts, each
         // with its list and its executable, so neither could be passed over as broken.
         const std::string bundle = demoWith(scratch, "Both.app");
         fs::create_directories(bundle + "/Contents/MacOS");
         fs::copy_file(bundle + "/Info.plist", bundle + "/Contents/Info.plist");
         fs::copy_file(bundle + "/Demo", bundle + "/Contents/MacOS/Demo");
         return bundle;
       }(),
       "as it holds two property lists, Contents/Info.plist and Info.plist",
       "cannot be installed as it holds two property lists, Contents/Info.plist and Info.plist"},
      {"a host program", demoWith(scratch, "Shell.app", {{"CFBundleExecutable", "/bin/sh"}}),
       "as its executable name /bin/sh is a path", "cannot be installed as its executable name /bin/sh is a path"},
      {"a name above the bundle", demoWith(scratch, "Above.app", {{"CFBundleExecutable", "../x"}}),
       "as its executable name ../x is a path", "cannot be installed as its executable name ../x is a path"},
      {"a name in a folder", demoWith(scratch, "Folder.app", {{"CFBundleExecutable", "sub/x"}}),
       "as its executable name sub/x is a path", "cannot be installed as its executable name sub/x is a path"},
      {"an Info.plist linked out, naming another application",
       [&] {
         // The link's target is a readable list in a proper bundle. What is wrong is its place
         // outside Linked.app, not its contents.
         const std::string other = demoWith(scratch, "Other.app", {{"CFBundleIdentifier", "com.probe.other"}});
         const std::string bundle = demoWith(scratch, "Linked.app");
         fs::remove(bundle + "/Info.plist");
         fs::create_symlink(other + "/Info.plist", bundle + "/Info.plist");
         return bundle;
       }(),
       "as a link on the way to its property list Info.plist leads out of the bundle",
       "cannot be installed as a link on the way to its property list Info.plist leads out of the bundle"},
      {"a FIFO",
       [&] {
         const std::string bundle = demoWith(scratch, "Fifo.app");
         fs::remove(bundle + "/Demo");
         // Created with execute permission asked for, so that the type of the file and not its
         // mode is what gets it refused.
         EXPECT_EQ(::mkfifo((bundle + "/Demo").c_str(), 0755), 0);
         return bundle;
       }(),
       "as its executable Demo is not a regular file",
       "cannot be installed as its executable Demo is not a regular file"},
  };
  // Puts a real program where "../x" leads from a bundle in the scratch folder. The refusal must
  // then come from the form of the name, as the file it points to does exist.
  fs::copy_file(kFixtures + "/Demo.app/Demo", scratch.path() + "/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Likewise makes "sub/x" a real file inside the bundle. Folder.app is refused although its
    // executable can be found, because the name is a path.
    fs::create_directories(c.bundle + "/sub");
    fs::copy_file(kFixtures + "/Demo.app/Demo", c.bundle + "/sub/x", fs::copy_options::skip_existing);
    const auto refused =
        thrown<SimulatorApplicationInstallError>([&] { runTask(simulator_->application()->install(c.bundle)); });
    EXPECT_NE(std::string(refused.what()).find(c.library), std::string::npos) << refused.what();
    vnp::fnd::ErrorRef error;
    // The same bundle goes straight to the device, passing by the library's check, since a refusal
    // by the library alone would say nothing about the device's.
    EXPECT_FALSE(device_->installApplication(c.bundle, {{"CFBundleIdentifier", kDemoIdentifier}}, &error));
    // A missing error becomes an empty text, so the search fails with a readable message instead
    // of dereferencing null.
    const std::string refusal = error ? error->localizedDescription() : "";
    EXPECT_NE(refusal.find(c.device), std::string::npos) << refusal;
    const fs::path bundles = data_ + "/Containers/Bundle/Application";
    EXPECT_TRUE(!fs::exists(bundles) || fs::is_empty(bundles));
  }
}

// What the device lists is read from its own copy, beneath the bundle: an Info.plist the copy can
// no longer read, or one swapped for a link out naming another identifier, marks that application
// (listed under the identifier it was installed as, not launched, still uninstalled) and leaves
// the others listed as they were.
// One file of the bundle may serve as two lists (Entitlements.plist a link to Info.plist): each is
// read for its own members, however the device kept the other's.
TEST_F(ApplicationServiceEndToEnd, AListThatIsAlsoTheEntitlementsGivesEachItsOwnMembers) {
  vn::testing::ScratchDirectory scratch;
  // The groups are added to Info.plist because that file will answer for the entitlements too once
  // the link is in place.
  const std::string bundle =
      demoWith(scratch, "Shared.app", {{"com.apple.security.application-groups", vnp::cf::Array{kSharedGroup}}});
  fs::remove(bundle + "/Entitlements.plist");
  // The target is relative, so the link resolves beside itself wherever the bundle is copied and
  // does not lead out of it.
  fs::create_symlink("Info.plist", bundle + "/Entitlements.plist");
  vnp::fnd::ErrorRef error;
  ASSERT_TRUE(device_->installApplication(bundle, {{"CFBundleIdentifier", kDemoIdentifier}}, &error))
      << error->localizedDescription();
  // The group is declared nowhere but in the shared file, so its container shows that the
  // entitlements were read through the link. The check after it shows that the same file still
  // served as the application's own list.
  EXPECT_TRUE(dumpedApplication(kDemoIdentifier)["groupContainers"][kSharedGroup].is_string());
  EXPECT_TRUE(device_->applicationIsInstalled(kDemoIdentifier, &error));
}

TEST_F(ApplicationServiceEndToEnd, AnInstalledApplicationWhoseInfoPlistCannotBeReadIsMarkedAndTheOthersListed) {
  vn::testing::ScratchDirectory scratch;
  // A valid list naming another identifier. Were it read through the link made below, the
  // application would turn up under a name it was not installed as.
  const std::string outside = demoWith(scratch, "Outside.app", {{"CFBundleIdentifier", "com.probe.outside"}});
  // Two ways to spoil the installed copy: text that starts like a binary property list but is
  // none, and a link leading outside. Both applications are installed at the start of each round
  // and uninstalled at its end, so the second round does not inherit the damage of the first.
  for (const auto& spoil : std::vector<std::function<void(const std::string&)>>{
           [](const std::string& bundle) { std::ofstream(bundle + "/Info.plist") << "bplist00 not a list"; },
           [&](const std::string& bundle) {
             fs::remove(bundle + "/Info.plist");
             fs::create_symlink(outside + "/Info.plist", bundle + "/Info.plist");
           }}) {
    ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
    ASSERT_EQ(install("Groups.app", kGroups), nullptr);
    vnp::fnd::ErrorRef error;
    // The path is fetched before the damage is done, because it comes from the listing that the
    // damage affects.
    const std::string demo = *device_->installedAppsWithError(&error)
                                  ->at(kDemoIdentifier)
                                  .get<vnp::cf::Dict>()
                                  ->at("Path")
                                  .get<std::string>();
    // The device's own copy is changed behind its back, after the install had accepted a good one.
    spoil(demo);
    const auto listing = device_->installedAppsWithError(&error);
    ASSERT_TRUE(listing) << error->localizedDescription();
    EXPECT_TRUE(listing->contains(kGroups));
    EXPECT_TRUE(listing->contains(kDemoIdentifier));
    EXPECT_FALSE(listing->contains("com.probe.outside"));
    EXPECT_TRUE(dumpedApplication(kDemoIdentifier)["problem"].is_string());
    // The mark must stay with the spoiled application; the other shows none.
    EXPECT_TRUE(dumpedApplication(kGroups)["problem"].is_null());
    const auto [pid, refused] = launch(kDemoIdentifier, {});
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->localizedDescription().find("cannot be launched as"), std::string::npos)
        << refused->localizedDescription();
    // Removal must work without a readable list, or a damaged application could not be got rid of.
    ASSERT_TRUE(device_->uninstallApplication(kDemoIdentifier, {}, &error));
    EXPECT_FALSE(fs::exists(demo));
    ASSERT_TRUE(device_->uninstallApplication(kGroups, {}, &error));
  }
}

// An installed application's Info.plist is read off the device's service queue: while one takes
// longer than a client waits, listings are answered in time with that application marked and the
// others listed, it can be uninstalled but not launched, and what the read found is listed once done.
TEST_F(ApplicationServiceEndToEnd, AnInfoPlistStillBeingReadMarksItsApplicationAndHoldsUpNoListing) {
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  ASSERT_EQ(install("Groups.app", kGroups), nullptr);
  vnp::fnd::ErrorRef error;
  // Takes for granted that the application is listed, so it is called right after the installs.
  const auto pathOf = [&](const std::string& identifier) {
    return *device_->installedAppsWithError(&error)->at(identifier).get<vnp::cf::Dict>()->at("Path").get<std::string>();
  };
  // Gives an empty string when there is no listing or no such entry, so it can be polled and can
  // also show that an application is gone.
  const auto nameOf = [&](const std::string& identifier) {
    const auto listing = device_->installedAppsWithError(&error);
    return listing && listing->contains(identifier)
               ? *listing->at(identifier).get<vnp::cf::Dict>()->at("CFBundleName").get<std::string>()
               : std::string();
  };
  const std::string demo = pathOf(kDemoIdentifier);
  // Rewrites the list in the device's copy, so that what the device knew of it is out of date and
  // has to be read again. An ASSERT inside a lambda leaves just the lambda, so the test itself
  // would go on after a failure here.
  const auto touch = [&](const std::string& name) {
    auto info = vnp::fnd::dictionaryWithContentsOfFile(demo + "/Info.plist");
    ASSERT_TRUE(info);
    (*info)["CFBundleName"] = name;
    ASSERT_TRUE(vnp::fnd::writePropertyListToFile(*info, demo + "/Info.plist", vnp::fnd::PropertyListFormat::binary));
  };
  // The delay is passed as text because it goes out as a command-line argument, in milliseconds.
  const auto slowReadsBy = [&](const char* milliseconds) {
    ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "slow-list-reads", milliseconds}).status, 0);
  };

  // Longer than a client waits for any answer of the device.
  slowReadsBy("11000");
  // The delay has to be in force before the file changes; in the other order the new read could be
  // over before it was slowed.
  touch("Touched");
  const auto listed = device_->installedAppsWithError(&error);
  ASSERT_TRUE(listed) << error->localizedDescription();
  EXPECT_TRUE(listed->contains(kGroups));
  EXPECT_TRUE(listed->contains(kDemoIdentifier));
  EXPECT_EQ(dumpedApplication(kDemoIdentifier)["problem"], "its Info.plist is still being read");
  EXPECT_TRUE(dumpedApplication(kGroups)["problem"].is_null());
  // A launch needs what the list says, so it is refused with the pending read as its reason and
  // does not wait for it.
  const auto [pid, refused] = launch(kDemoIdentifier, {});
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(refused->localizedDescription().find("still being read"), std::string::npos)
      << refused->localizedDescription();
  // The new name can come from nowhere but the finished read, so its appearance marks the end of
  // the delay. The problem must be gone by then.
  EXPECT_TRUE(eventually([&] { return nameOf(kDemoIdentifier) == "Touched"; }));
  EXPECT_TRUE(dumpedApplication(kDemoIdentifier)["problem"].is_null());

  slowReadsBy("2000");
  touch("Touched again");
  // The uninstall is asked for while the second slow read, two seconds long, can still be under
  // way. It has to succeed, and the application must stay unlisted afterwards.
  ASSERT_TRUE(device_->uninstallApplication(kDemoIdentifier, {}, &error)) << error->localizedDescription();
  EXPECT_FALSE(fs::exists(demo));
  EXPECT_EQ(nameOf(kDemoIdentifier), "");
  EXPECT_FALSE(nameOf(kGroups).empty());
}

TEST_F(ApplicationServiceEndToEnd, ALaunchedApplicationRunsInItsContainerAndIsListedByLaunchdUntilItEnds) {
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  const std::string container = dumpedApplication(kDemoIdentifier)["dataContainer"];
  std::ofstream(container + "/note.txt") << "from the container";
  // The file name is relative, so the text can be printed only if the application runs with its
  // container as working directory. The output names are relative as well and are looked for
  // beneath the device's data directory.
  const auto [pid, error] = launch(kDemoIdentifier, {{"arguments", vnp::cf::Array{"--cat", "note.txt"}},
                                                     {"environment", vnp::cf::Dict{{"TOKEN", "x"}}},
                                                     {"stdout", "app.out"},
                                                     {"stderr", "app.err"}});
  ASSERT_EQ(error, nullptr) << error->localizedDescription();
  // The end of the output is awaited first, so that the exact comparison below does not catch it
  // half written.
  ASSERT_TRUE(eventually([&] { return contentsOf(data_ + "/app.out").ends_with("from the container"); }))
      << contentsOf(data_ + "/app.out");
  EXPECT_EQ(contentsOf(data_ + "/app.out"), "arguments: --cat note.txt\nfrom the container");
  EXPECT_EQ(contentsOf(data_ + "/app.err"), "vnsim-app: Demo started\n");
  // Entries in environ end with a NUL byte. The length 8 counts the seven characters of TOKEN=x
  // and that NUL, which a plain C string would drop. Comparing the whole file also shows that the
  // application was given no other variable.
  EXPECT_EQ(contentsOf("/proc/" + std::to_string(pid) + "/environ"), std::string("TOKEN=x\0", 8));

  auto commands = simulator_->application();
  EXPECT_EQ(runTask(commands->processID(kDemoIdentifier)), pid);
  // The whole map is compared, so nothing but this one application may be reported as running.
  EXPECT_EQ(runTask(commands->running()), (std::map<std::string, std::int32_t>{{kDemoIdentifier, pid}}));
  EXPECT_EQ(dumpedApplication(kDemoIdentifier)["pid"], pid);

  // A second launch of a running application brings it forward: the same process.
  EXPECT_EQ(launch(kDemoIdentifier, {}).first, pid);

  vnp::fnd::ErrorRef terminated;
  ASSERT_TRUE(device_->terminateApplicationWithID(kDemoIdentifier, &terminated));
  // A blank state rules out a zombie too, which would read as 'Z'.
  EXPECT_EQ(processState(pid), ' ') << "reaped before the terminate call returned";
  EXPECT_TRUE(runTask(commands->running()).empty());
  EXPECT_TRUE(dumpedApplication(kDemoIdentifier)["pid"].is_null());
  // A second terminate finds nothing to end and has to report failure, not repeat its success.
  EXPECT_FALSE(device_->terminateApplicationWithID(kDemoIdentifier, &terminated));

  const std::string log = contentsOf(data_ + "/var/log/system.log");
  // One line for each step taken above: the foreground entry comes from the second launch, and
  // signal 9 is SIGKILL, by which the terminate ended the process. The lines are searched for
  // separately, so their order is not checked.
  for (const char* line : {"installed com.quorvel.vnsim.Demo", "launched com.quorvel.vnsim.Demo", "to the foreground",
                           "terminated com.quorvel.vnsim.Demo", "exited with signal 9"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

TEST_F(ApplicationServiceEndToEnd, AnApplicationWaitingForADebuggerIsStoppedAndAnExitedOneLeavesLaunchd) {
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  const auto [pid, error] = launch(kDemoIdentifier, {{"arguments", vnp::cf::Array{}}, {"wait_for_debugger", 1}});
  ASSERT_EQ(error, nullptr) << error->localizedDescription();
  // 'T' is the state of a process stopped by a signal; one stopped by a tracer reads as 't'. No
  // debugger is attached at this point, so the capital is the right one to wait for.
  EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; })) << processState(pid);
  vnp::fnd::ErrorRef terminated;
  // SIGKILL takes effect on a stopped process without resuming it first, so the application can be
  // ended while it still waits.
  ASSERT_TRUE(device_->terminateApplicationWithID(kDemoIdentifier, &terminated));

  const auto [exiting, failure] = launch(kDemoIdentifier, {{"arguments", vnp::cf::Array{"--exit", "3"}}});
  ASSERT_EQ(failure, nullptr);
  // The application ends by itself at a moment the test does not control, so its exit is polled
  // for, where a terminate call could be checked at once.
  EXPECT_TRUE(eventually([&] { return dumpedApplication(kDemoIdentifier)["pid"].is_null(); }));
  EXPECT_TRUE(runTask(simulator_->application()->running()).empty());
  EXPECT_NE(contentsOf(data_ + "/var/log/system.log").find("exited with code 3"), std::string::npos);
}

TEST_F(ApplicationServiceEndToEnd, AnApplicationStoppedThroughLaunchdLeavesTheDeviceRunning) {
  ASSERT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
  const auto [pid, error] = launch(kDemoIdentifier, {});
  ASSERT_EQ(error, nullptr) << error->localizedDescription();
  auto launchCtl = simulator_->launchCtl();
  std::string label;
  // The label launchd gives the application is not known beforehand, so it is found by the pid. It
  // stays empty when no service has that pid, which the check after the loop turns into a failure.
  for (const auto& [name, listed] : runTask(launchCtl->listServices())) {
    if (listed == pid) label = name;
  }
  ASSERT_FALSE(label.empty()) << "launchd lists the application";
  // Stops the application through launchd and not through the device's own terminate call, so the
  // device has to cope with a process that ended outside its call.
  runTask(launchCtl->stopService(label));
  EXPECT_EQ(processState(pid), ' ');
  // launchd looks at a stopped process again two seconds after the stop, in the device's own time.
  std::this_thread::sleep_for(2500ms);
  // The one device booted by SetUp is the one runtime expected. The pause of 2.5 seconds puts this
  // check half a second after launchd's second look.
  EXPECT_EQ(devices_.liveRuntimes().size(), 1u) << "the device outlived that look";
  EXPECT_FALSE(runTask(launchCtl->listServices()).contains(label));
}

TEST_F(ApplicationServiceEndToEnd, TheServiceKnobFailsADeviceCallWithTheGivenErrorOnce) {
  // Arms the installApplication call of this device with an error: domain, code and message in
  // that order. The final "once" limits it to a single call, so it needs no clearing afterwards.
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "service", "installApplication", "error",
                                     "com.apple.CoreSimulator.SimError", "2", "Scripted refusal", "once"})
                .status,
            0);
  const auto refused = install("Demo.app", kDemoIdentifier);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->domain(), "com.apple.CoreSimulator.SimError");
  EXPECT_EQ(refused->code(), 2);
  EXPECT_EQ(refused->localizedDescription(), "Scripted refusal");
  // The same call with the same arguments now works, so the scripted error was used up and the
  // refused attempt did no lasting harm.
  EXPECT_EQ(install("Demo.app", kDemoIdentifier), nullptr);
}

TEST_F(ApplicationServiceEndToEnd, ADeviceThatIsNotBootedRefusesApplicationCalls) {
  // Created after the bootstrap was built and left unbooted, so the set also has to find a device
  // that was added later.
  const std::string other = devices_.create("resting phone");
  auto resting = bootstrap_->set()->simulator(other);
  ASSERT_NE(resting, nullptr);
  vnp::fnd::ErrorRef error;
  EXPECT_FALSE(resting->device()->installApplication(kFixtures + "/Demo.app", {{"CFBundleIdentifier", kDemoIdentifier}},
                                                     &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), 164);
  // The device counts as available although it is shut down, so the refusal above comes from its
  // state and not from an unusable device.
  EXPECT_TRUE(resting->device()->isAvailableWithError(&error));
  EXPECT_EQ(resting->device()->stateString(), "Shutdown");
}

TEST_F(ApplicationServiceEndToEnd, TheLibraryInstallsListsKillsAndUninstallsAndRetriesTheReinstallFailure) {
  auto commands = simulator_->application();
  const auto installed = runTask(commands->install(kFixtures + "/Demo.app"));
  EXPECT_EQ(installed.bundle().identifier(), kDemoIdentifier);
  EXPECT_EQ(installed.installType(), ApplicationInstallType::user);
  std::set<std::string> identifiers;
  for (const auto& application : runTask(commands->installed())) identifiers.insert(application.bundle().identifier());
  // The complete set is compared: the installed application and the two system ones, with nothing
  // else.
  EXPECT_EQ(identifiers, (std::set<std::string>{kDemoIdentifier, "com.apple.mobilesafari", "com.apple.Preferences"}));

  // The refusal is told apart by the alternative the error holds, not by its text, so a failure
  // for another reason does not pass.
  const auto x86 =
      thrown<SimulatorApplicationInstallError>([&] { runTask(commands->install(kFixtures + "/X86Only.app")); });
  EXPECT_TRUE(std::holds_alternative<SimulatorApplicationInstallError::UnsupportedArchitectures>(x86.value()));
  const auto system =
      thrown<SimulatorApplicationUninstallError>([&] { runTask(commands->uninstall("com.apple.Preferences")); });
  EXPECT_TRUE(
      std::holds_alternative<SimulatorApplicationUninstallError::UninstallingSystemApplication>(system.value()));

  // The platform's reinstall failure, once: the install goes through on its retry.
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "service", "installApplication", "error",
                                     "com.apple.CoreSimulator.SimError", "2",
                                     "Failed to load Info.plist from bundle at path /somewhere", "once"})
                .status,
            0);
  // The first device call takes the scripted error, so a result here means that the library made a
  // second one. The message matters: it opens like the failure the device gives for a bundle
  // without a list.
  EXPECT_EQ(runTask(commands->install(kFixtures + "/Demo.app")).bundle().identifier(), kDemoIdentifier);

  // Launched through the framework and then looked up and killed through the library, so the
  // library must know processes that it did not start.
  const auto [pid, error] = launch(kDemoIdentifier, {{"arguments", vnp::cf::Array{}}});
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(runTask(commands->processID(kDemoIdentifier)), pid);
  runTask(commands->kill(kDemoIdentifier));
  EXPECT_TRUE(runTask(commands->running()).empty());
  runTask(commands->uninstall(kDemoIdentifier));
  // Null means that the application is no longer in the dump at all, not merely that it has
  // stopped.
  EXPECT_TRUE(dumpedApplication(kDemoIdentifier).is_null());
}

// A bundle's Info.plist is read by the library and again by the device; a long binary one must be
// read in time in proportion to its length by both, or the install outlives the device's answer.
TEST_F(ApplicationServiceEndToEnd, AnApplicationWithALongBinaryInfoPlistInstalls) {
  vn::testing::ScratchDirectory scratch;
  const fs::path bundle = scratch.path() + "/Long.app";
  fs::copy(kFixtures + "/Demo.app", bundle, fs::copy_options::recursive);
  auto info = vnp::fnd::dictionaryWithContentsOfFile((bundle / "Info.plist").string());
  ASSERT_TRUE(info);
  vnp::cf::Array entries;
  // The numbers are all different, so the list holds 200,000 separate values even where equal ones
  // would be stored once.
  for (std::int64_t index = 0; index < 200'000; ++index) entries.emplace_back(index);
  (*info)["LongList"] = std::move(entries);
  // The binary form is chosen on purpose: its values are reached through a table of offsets, where
  // a reader that rescans for each value would take time growing with the square of the length.
  ASSERT_TRUE(
      vnp::fnd::writePropertyListToFile(*info, (bundle / "Info.plist").string(), vnp::fnd::PropertyListFormat::binary));
  fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

  const auto installed = runTask(simulator_->application()->install(bundle));
  EXPECT_EQ(installed.bundle().identifier(), kDemoIdentifier);
}

// The library's private copy and the device's copy are made of the data alone: a file of 1 GiB
// with a few KiB of data stays a few KiB on disk, with the same contents.
TEST_F(ApplicationServiceEndToEnd, ASparseFileInstallsWithItsHolesKept) {
  vn::testing::ScratchDirectory scratch;
  const fs::path bundle = scratch.path() + "/Sparse.app";
  fs::copy(kFixtures + "/Demo.app", bundle, fs::copy_options::recursive);
  // 1,073,741,824 bytes. The one is widened to off_t before the shift, so the arithmetic is done
  // in the type that file offsets use.
  constexpr off_t kSize = off_t{1} << 30;
  const std::string sparse = (bundle / "Sparse.bin").string();
  {
    std::ofstream(sparse) << "first";
    // Extends the five bytes just written to the full size without writing anything, which leaves
    // a hole behind them.
    ASSERT_EQ(::truncate(sparse.c_str(), kSize), 0);
    // Opened for reading and writing, because an output stream on its own would empty the file
    // first and undo the size.
    std::fstream middle(sparse, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 536,870,915, three bytes past the middle, so the data does not start on a block
    // boundary and a copy has to keep its exact place. The rest of the file after it is a hole
    // again.
    middle.seekp(kSize / 2 + 3);
    middle << "middle";
  }
  fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

  const auto installed = runTask(simulator_->application()->install(bundle));
  const std::string copy = installed.bundle().path() + "/Sparse.bin";
  // Guards the comparison below, which would prove nothing if the installed path were the source
  // itself.
  ASSERT_NE(copy, sparse);
  struct stat status {};
  ASSERT_EQ(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSize);
  // st_blocks counts units of 512 bytes. The limit of 1 MiB is 2,048 of them, whereas a copy with
  // its holes written out would take 2,097,152.
  EXPECT_LT(status.st_blocks * 512, 1 << 20);
  std::ifstream original(sparse, std::ios::binary);
  std::ifstream copied(copy, std::ios::binary);
  std::vector<char> left(1 << 20);
  std::vector<char> right(1 << 20);
  // 1 GiB is 1,024 full buffers of 1 MiB, so the last read fills its buffer too and no bytes of an
  // earlier round are compared twice. Holes read as zeros, so the whole file is covered.
  for (off_t offset = 0; offset < kSize; offset += static_cast<off_t>(left.size())) {
    original.read(left.data(), static_cast<std::streamsize>(left.size()));
    copied.read(right.data(), static_cast<std::streamsize>(right.size()));
    ASSERT_EQ(left, right) << "at " << offset;
  }
}

// A file under several names in the bundle stays one file in both copies: what an install writes
// grows with the bundle's bytes on disk, not with how many names a file has.
TEST_F(ApplicationServiceEndToEnd, AFileOfSeveralNamesInstallsAsOneFile) {
  vn::testing::ScratchDirectory scratch;
  const fs::path bundle = scratch.path() + "/Linked.app";
  fs::copy(kFixtures + "/Demo.app", bundle, fs::copy_options::recursive);
  const fs::path first = bundle / "Shared.bin";
  std::ofstream(first) << std::string(1 << 20, 'x');
  fs::create_directories(bundle / "More");
  // The names span two folders, so a copy that matched names within a single folder would split
  // the file in two.
  const std::vector<std::string> names{"Shared.bin", "Again.bin", "More/Shared.bin", "More/Again.bin"};
  // Begins at 1 because the first name is the file itself, already written above.
  for (std::size_t index = 1; index < names.size(); ++index) fs::create_hard_link(first, bundle / names[index]);
  fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

  const auto installed = runTask(simulator_->application()->install(bundle));
  ASSERT_NE(installed.bundle().path(), bundle.string());
  struct stat copied {};
  ASSERT_EQ(::stat((installed.bundle().path() + "/Shared.bin").c_str(), &copied), 0);
  // Four names must give a link count of four. A lower count means that some name became a file of
  // its own; a higher one, that the installed file is still shared with something outside the
  // bundle.
  EXPECT_EQ(copied.st_nlink, names.size());
  EXPECT_EQ(copied.st_size, 1 << 20);
  for (const auto& name : names) {
    struct stat status {};
    ASSERT_EQ(::stat((installed.bundle().path() + "/" + name).c_str(), &status), 0) << name;
    // Within the bundle's file system, the same inode number means the same file, which the count
    // alone would not show for each name.
    EXPECT_EQ(status.st_ino, copied.st_ino) << name;
  }
}

// Neither copy holds a descriptor per folder level: a bundle a thousand folders deep installs
// under the usual limit of 1,024.
TEST_F(ApplicationServiceEndToEnd, ABundleAThousandFoldersDeepInstallsUnderTheUsualDescriptorLimit) {
  vn::testing::ScratchDirectory scratch;
  const fs::path bundle = scratch.path() + "/Deep.app";
  fs::copy(kFixtures + "/Demo.app", bundle, fs::copy_options::recursive);
  std::string deep;
  // A thousand levels of "d/" come to 2,000 characters, which stays under Linux's limit of 4,096
  // for a path, so the leaf can still be opened by its full name at the end.
  for (int level = 0; level < 1000; ++level) deep += "d/";
  scratch.write("Deep.app/" + deep + "leaf", "bottom");
  fs::permissions(scratch.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);

  rlimit usual{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &usual), 0);
  rlimit lowered = usual;
  // Lowers the soft limit alone and does not raise one that is already smaller. With the hard
  // limit untouched, the old value can be put back later.
  lowered.rlim_cur = std::min<rlim_t>(usual.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::string copy;
  // An exception is caught so that the limit is restored on that way out as well; otherwise the
  // tests run after this one in the same process would inherit it.
  try {
    copy = runTask(simulator_->application()->install(bundle)).bundle().path();
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &usual);
  ASSERT_FALSE(copy.empty());
  // Reading the text back from the deepest folder shows that the copy went all the way down and
  // did not stop early without an error.
  EXPECT_EQ(contentsOf(copy + "/" + deep + "leaf"), "bottom");
}

TEST_F(ApplicationServiceEndToEnd, AnInstallIsRefusedWhileARunningCopyIsStoppedOrDebugged) {
  auto commands = simulator_->application();
  runTask(commands->install(kFixtures + "/Demo.app"));
  const auto [pid, error] = launch(kDemoIdentifier, {{"arguments", vnp::cf::Array{}}, {"wait_for_debugger", 1}});
  ASSERT_EQ(error, nullptr);
  ASSERT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
  // Tries the same install at each stage of the process and gives back the error thrown, so the
  // stages differ in nothing but the state of the running copy.
  auto refusal = [&] {
    return thrown<SimulatorApplicationInstallError>([&] { runTask(commands->install(kFixtures + "/Demo.app")); });
  };
  // The expected text is made from an error built with the same identifier and pid, so the check
  // covers those values as well. The last field is false because nothing is tracing the process
  // yet.
  EXPECT_EQ(
      refusal().description(),
      SimulatorApplicationInstallError(SimulatorApplicationInstallError::ProcessSuspended{kDemoIdentifier, pid, false})
          .description());

  // A debugger takes the stopped copy, then lets it run.
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
  // The process is still stopped and now has a tracer, so the kind of refusal stays the same and
  // just its debugger flag turns true.
  EXPECT_EQ(refusal().description(), SimulatorApplicationInstallError(
                                         SimulatorApplicationInstallError::ProcessSuspended{kDemoIdentifier, pid, true})
                                         .description());
  ::kill(pid, SIGCONT);
  int status = 0;
  // Every stop the debugger is told of (the earlier stop, the continue) is let go at once.
  ASSERT_TRUE(eventually([&] {
    // WNOHANG keeps the poll from blocking when there is no stop to collect. The final null of
    // PTRACE_CONT passes no signal on to the process. Such requests are accepted only from the
    // thread that attached, so this relies on eventually calling the lambda on the test's own
    // thread.
    if (::waitpid(pid, &status, __WALL | WNOHANG) == pid) ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    return processState(pid) == 'S';
  })) << processState(pid);
  // Now asleep in its normal wait instead of stopped, the process is refused for its debugger
  // alone, which is a different alternative from the two before.
  EXPECT_EQ(
      refusal().description(),
      SimulatorApplicationInstallError(SimulatorApplicationInstallError::ProcessDebuggerAttached{kDemoIdentifier, pid})
          .description());

  // Detached and running, the copy no longer stands in the way.
  ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0);
  // A tracer can detach only from a stopped process, and the interrupt merely asks for a stop, so
  // that stop has to be collected here before the detach.
  ASSERT_EQ(::waitpid(pid, &status, __WALL), pid);
  ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0);
  // The process is still running at this point, so a running copy by itself is no reason to refuse
  // an install.
  EXPECT_EQ(runTask(commands->install(kFixtures + "/Demo.app")).bundle().identifier(), kDemoIdentifier);
}

}  // namespace
