// Relative host paths handed to a booted stand-in device, whose runtime was started from another
// folder than the caller's working directory, with an item of the same name in each: the device
// gets the caller's item, whichever folder it would resolve the name in itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "VnControlCore/Applications/InstalledApplication.h"
#include "VnControlCore/Management/ApplicationCommands.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorApplicationLookupError.h"
#include "VnSimulatorControl/Commands/SimulatorMediaCommands.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScopedWorkingDirectory.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/posix/Descriptor.h"

namespace {

namespace fs = std::filesystem;
using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;
using vn::testing::ScopedWorkingDirectory;
using vn::testing::ScratchDirectory;

// Tells which folder a relative name was resolved in by what comes back: file bytes, bundle
// identifiers, program output or the path in an error. The fixture boots the device while the
// process stands in one scratch folder; the tests then move to another for their library calls,
// since relative names follow the working directory at the time of the call. One test instead
// races an install, with a watcher thread that swaps a directory for a link as soon as the
// bundle's executable has been read.
const std::string kAppFixtures = VN_BUILD_DIR "/fixtures/apps/";
// Both bundles are copied under the name Thing.app, so after an install only the identifier shows
// which of the two was taken.
constexpr const char* kCallersApp = "com.quorvel.vnsim.Demo";
constexpr const char* kDevicesApp = "com.quorvel.vnsim.Groups";

// A file that cannot be opened gives an empty string, so a comparison with expected content fails
// instead of throwing.
std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Exchanges two names once, when a reader closes the file `name` of the watched folder: the
// moment the install's checks are done with a bundle's executable. Exchanged back when it goes.
class SwapOnRead {
 public:
  // The watch is in place before the constructor returns, so a read that starts afterwards cannot
  // be missed even if the thread is slow to start.
  SwapOnRead(const std::string& watched, std::string name, std::string first, std::string second)
      : name_(std::move(name)), first_(std::move(first)), second_(std::move(second)) {
    EXPECT_GE(::inotify_add_watch(events_.get(), watched.c_str(), IN_CLOSE_NOWRITE), 0);
    thread_ = std::thread([this] { watch(); });
  }
  // The join comes first: it ends the writes to `swapped_`, which is then read without a lock. A
  // second exchange undoes the first, so the next round starts from the same layout.
  ~SwapOnRead() {
    stop_ = true;
    thread_.join();
    if (swapped_) exchange();
  }
  SwapOnRead(const SwapOnRead&) = delete;
  SwapOnRead& operator=(const SwapOnRead&) = delete;

 private:
  // Swaps both names in one atomic step, so neither is missing at any moment. Both must exist; a
  // plain rename could not put a directory over a link.
  void exchange() const {
    EXPECT_EQ(::renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE), 0);
  }
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_ && !swapped_) {
      pollfd ready{events_.get(), POLLIN, 0};
      // The 10 ms limit lets the loop notice `stop_` when no event comes; a timeout and an error
      // both just go round again.
      if (::poll(&ready, 1, 10) <= 0) continue;
      const ssize_t length = ::read(events_.get(), buffer, sizeof buffer);
      // A failed read returns -1, so this loop is then skipped.
      for (ssize_t at = 0; at < length && !swapped_;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events about the watched directory itself carry no name and have `len` 0, so the length
        // is tested before the name is read.
        if (event->len > 0 && event->name == name_) {
          exchange();
          swapped_ = true;
        }
        // Records vary in size: the 16-byte header is followed by `len` bytes of padded name. With
        // `len` 16 the next record starts 32 bytes further on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string name_;
  std::string first_;
  std::string second_;
  vnp::posix::Descriptor events_{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
  std::atomic<bool> stop_{false};
  // Not atomic, unlike `stop_`: the watcher thread alone uses it until the destructor has joined
  // that thread.
  bool swapped_ = false;
  std::thread thread_;
};

class HostPathsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("elsewhere phone");
    {
      // The runtime inherits this folder as its working directory. The scope ends right after the
      // boot, so the rest of the setup runs from the original folder.
      ScopedWorkingDirectory inDeviceFolder(deviceFolder_.path());
      devices_.boot(udid_);
    }
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    ASSERT_NE(simulator_, nullptr);
  }

  // The stream is a temporary and closes at the end of its statement; a script still open for
  // writing could not be executed. `says` goes into the script unquoted, so it should be a plain
  // word.
  static void program(const std::string& path, const std::string& says) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\necho " << says << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // Declared before the devices, so the runtime is gone before its folder is.
  ScratchDirectory callerFolder_{"hc"};
  ScratchDirectory deviceFolder_{"hd"};
  DeviceSetFixture devices_;
  std::string udid_;
  // Declared after `devices_`, so the fixture lets go of the simulator and the bootstrap before
  // the device set is destroyed.
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(HostPathsEndToEnd, InstallsAndUploadsTheCallersItems) {
  fs::copy(kAppFixtures + "Demo.app", callerFolder_ / "Thing.app", fs::copy_options::recursive);
  fs::copy(kAppFixtures + "Groups.app", deviceFolder_ / "Thing.app", fs::copy_options::recursive);
  // A relative link target is resolved from the link's own folder, so this leads to the caller's
  // Thing.app whatever the working directory is.
  fs::create_directory_symlink("Thing.app", callerFolder_ / "Link.app");
  callerFolder_.write("shot.png", "caller bytes");
  deviceFolder_.write("shot.png", "device bytes");
  ScopedWorkingDirectory inCallerFolder(callerFolder_.path());

  EXPECT_EQ(runTask(simulator_->application()->install("Thing.app")).bundle().identifier(), kCallersApp);
  // Through a link the bundle is the link's target, installed under the target's name.
  const InstalledApplication linked = runTask(simulator_->application()->install("Link.app/"));
  EXPECT_EQ(fs::path(linked.bundle().path()).filename(), "Thing.app");
  EXPECT_TRUE(fs::is_regular_file(linked.bundle().path() + "/Info.plist"));
  for (const auto& installed : runTask(simulator_->application()->installed())) {
    EXPECT_NE(installed.bundle().identifier(), kDevicesApp);
  }
  // A failure names the path the device would have been given.
  auto missing = vn::testing::thrown<SimulatorApplicationLookupError>(
      [&] { runTask(simulator_->application()->install("Missing.app")); });
  EXPECT_NE(missing.description().find(callerFolder_ / "Missing.app"), std::string::npos) << missing.description();

  runTask(simulator_->media().upload({"shot.png"}));
  // The import renames the file, so its bytes are what show where it came from.
  EXPECT_EQ(fileBytes(*simulator_->dataDirectory() + "/Media/DCIM/100APPLE/IMG_1.png"), "caller bytes");
  const auto dump = nlohmann::json::parse(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "dump"}).output);
  // The device's own record must hold one import of one absolute path; the right bytes alone would
  // not prove that the path was made absolute.
  EXPECT_EQ(dump["mediaImports"], nlohmann::json::array({nlohmann::json::array({callerFolder_ / "shot.png"})}));
}

TEST_F(HostPathsEndToEnd, ABundleWhoseParentBecomesALinkInstallsAsCheckedOrNotAtAll) {
  // The link leads to the same application built for a machine the simulator cannot run, which
  // the checks refuse; the parent becomes that link once the checks have read the executable.
  for (const char* folder : {"parent", "other"}) {
    fs::create_directory(callerFolder_ / folder);
    fs::copy(kAppFixtures + "Demo.app", callerFolder_ / folder + "/Demo.app", fs::copy_options::recursive);
  }
  // The replacement takes the name Demo, so both bundles look alike apart from their executable.
  // That is why bytes, not identifiers, are compared below.
  fs::copy_file(kAppFixtures + "X86Only.app/X86Only", callerFolder_ / "other/Demo.app/Demo",
                fs::copy_options::overwrite_existing);
  // After the exchange "parent" is the link and "link" the real folder. Both names lie in the same
  // folder, so the target "other" still resolves.
  fs::create_directory_symlink("other", callerFolder_ / "link");
  const std::string bundle = callerFolder_ / "parent/Demo.app";
  const std::string checked = fileBytes(bundle + "/Demo");
  const fs::path installedBundles = *simulator_->dataDirectory() + "/Containers/Bundle/Application";

  int installs = 0;
  for (int round = 0; round < 8; ++round) {
    std::optional<InstalledApplication> installed;
    std::exception_ptr failure;
    {
      // Lives only as long as the install: its end restores the real parent before anything is
      // checked.
      SwapOnRead swap(bundle, "Demo", callerFolder_ / "parent", callerFolder_ / "link");
      failure = vn::testing::thrownError([&] { installed = runTask(simulator_->application()->install(bundle)); });
    }
    if (installed) {
      ++installs;
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole executables.
      EXPECT_TRUE(fileBytes(installed->bundle().path() + "/Demo") == checked)
          << "round " << round << ": the executable installed is not the one checked";
      runTask(simulator_->application()->uninstall(kCallersApp));
    }
    // A refused install must leave nothing behind either; the folder may not exist if no install
    // got that far.
    EXPECT_TRUE(!fs::exists(installedBundles) || fs::is_empty(installedBundles))
        << "round " << round << ": " << (failure ? errorText(failure) : "installed");
  }
  // Recorded and not asserted, because timing decides whether a round installs or is refused: 0 to
  // 8 are all accepted.
  RecordProperty("installs", installs);
}

TEST_F(HostPathsEndToEnd, RunsTheCallersProgramAndNoOtherFoldersCopy) {
  // The device starts its programs in its data directory: a copy there, or in the folder it was
  // started from, is never the one run.
  const std::string data = *simulator_->dataDirectory();
  for (const auto& [folder, says] : {std::pair{callerFolder_.path(), "caller"},
                                     std::pair{deviceFolder_.path(), "device"}, std::pair{data, "data"}}) {
    program(folder + "/bin/tool", says);
    // Only the caller's folder lacks this program, so a search elsewhere would succeed and show up
    // as a missing error.
    if (folder != callerFolder_.path()) program(folder + "/absent", says);
  }
  ScopedWorkingDirectory inCallerFolder(callerFolder_.path());

  const auto output = runTask(simulator_->runtimeTools().runHostExecutable("bin/tool"));
  EXPECT_EQ(decodeUTF8Lossy(output.stdout), "caller\n");
  // A program missing from the caller's folder is not looked for anywhere else.
  const auto error = vn::testing::thrownError([&] { runTask(simulator_->runtimeTools().runHostExecutable("absent")); });
  ASSERT_TRUE(error);
  EXPECT_NE(errorText(error).find(callerFolder_ / "absent"), std::string::npos) << errorText(error);
}

TEST_F(HostPathsEndToEnd, ALaunchsOutputReachesTheCallerThroughARelativeTemporaryDirectory) {
  runTask(simulator_->application()->install(kAppFixtures + "Demo.app"));
  fs::create_directory(callerFolder_ / "tmp");
  // With a "tmp" in both folders, the relative name would resolve in either one, and a wrong
  // choice would not fail by itself.
  fs::create_directory(deviceFolder_ / "tmp");
  ScopedWorkingDirectory inCallerFolder(callerFolder_.path());
  auto output = std::make_shared<vn::testing::RecordingConsumer>();
  std::shared_ptr<LaunchedApplication> launched;
  {
    // Set for the launch alone; the output has to keep arriving after the variable is restored.
    vn::testing::ScopedEnvironment relativeTemporaryDirectory("TMPDIR", "tmp");
    ApplicationLaunchConfiguration configuration;
    configuration.bundleID = kCallersApp;
    configuration.arguments = {"heard", "from here"};
    configuration.stdOut = ApplicationOutput::consumer(output);
    launched = runTask(simulator_->application()->launch(configuration));
  }
  EXPECT_TRUE(vn::testing::eventually([&] { return output->text().find("from here") != std::string::npos; },
                                      std::chrono::seconds(60)))
      << output->text();
  runTask(launched->terminate());
  EXPECT_TRUE(fs::is_empty(deviceFolder_ / "tmp"));
}

}  // namespace
