/*
 * Takes devices through creation, boot, shutdown, erasure and deletion from two sides: the library
 * acts and the fixture is asked what came of it, or the fixture acts and the library has to
 * notice. Tests that work on a device through the library serve the main queue first and then open
 * a bootstrap on the fixture's path. One test leaves the library out and follows the runtime's
 * processes through /proc, which ties it to Linux; the process helpers serve that test. Each test
 * has its own device set, so none relies on what another left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "VnSimulatorControl/Commands/SimulatorLifecycleCommands.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSetError.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;

SimulatorControlConfiguration configurationFor(const std::string& setPath) {
  return SimulatorControlConfiguration(setPath, nullptr, SimulatorHIDEventLogging::redacted);
}

// A file that cannot be opened reads as empty text, which is how a process that has gone shows up
// to the caller. It is read to its end because files under /proc report no useful size.
std::string procText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The process's state letter and parent from its stat line; absent once it is gone.
std::optional<std::pair<char, int>> stateAndParent(int pid) {
  const std::string line = procText("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and parentheses, so the last ')' marks its end.
  // In "12 (a) b) S 7 ..." that is index 8, which puts the state S at index 10 and the parent 7 at
  // index 12.
  const auto afterName = line.rfind(')');
  // The test for npos must come first, as adding 4 to it would wrap round. The length test covers
  // both positions read below.
  if (afterName == std::string::npos || line.size() <= afterName + 4) return std::nullopt;
  return std::pair(line[afterName + 2], std::atoi(line.c_str() + afterName + 4));
}

// A zombie has already ended and merely waits for its parent to collect it, so it does not count
// as running.
bool running(int pid) {
  auto state = stateAndParent(pid);
  return state && state->first != 'Z';
}

// The process and every process below it.
std::set<int> family(int root) {
  std::map<int, std::vector<int>> children;
  std::error_code failure;
  // Processes come and go during the scan, so errors are taken as codes and not as exceptions; an
  // error ends the scan with what was found so far.
  for (std::filesystem::directory_iterator it("/proc", failure), end; !failure && it != end; it.increment(failure)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since its folder was listed has no state any more and is left out.
    if (auto state = stateAndParent(std::stoi(name))) children[state->second].push_back(std::stoi(name));
  }
  std::set<int> found{root};
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    for (int child : children[pid]) {
      // Only a pid not met before is queued, so the walk ends even if the scan caught inconsistent
      // parents. With 11 below 10 and 12 below 11, starting from 10 gives 10, 11 and 12.
      if (found.insert(child).second) pending.push_back(child);
    }
  }
  return found;
}

TEST(SimulatorLifecycleEndToEnd, BootShutdownEraseAndDeleteADeviceMadeByAnotherProcess) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const std::string udid = devices.create("e2e phone");
  ASSERT_FALSE(udid.empty());

  SimulatorControlBootstrap bootstrap(configurationFor(devices.path()));
  std::shared_ptr<Simulator> simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);
  EXPECT_EQ(simulator->state(), TargetState::shutdown);
  EXPECT_EQ(simulator->name(), "e2e phone");
  EXPECT_EQ(simulator->configuration().device.model.rawValue, "Test Phone");
  EXPECT_EQ(simulator->customDeviceSetPath(), devices.path());

  runTask(SimulatorLifecycleCommands(simulator).boot(SimulatorBootConfiguration::defaultConfiguration()));
  EXPECT_EQ(simulator->state(), TargetState::booted);
  EXPECT_EQ(devices.listedState(udid), "Booted");
  // The state could be right without a process behind it, so the runtime is counted as well.
  EXPECT_EQ(devices.liveRuntimes().size(), 1u);

  runTask(simulator->power()->shutdown());
  EXPECT_EQ(devices.listedState(udid), "Shutdown");
  EXPECT_TRUE(devices.liveRuntimes().empty());

  // The data directory starts afresh after an erase.
  const std::string marker = *simulator->dataDirectory() + "/marker";
  // Succeeds whether or not the directory is there already, so the marker can be written either
  // way.
  std::filesystem::create_directories(*simulator->dataDirectory());
  { std::ofstream(marker) << "x"; }
  runTask(simulator->erase());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(simulator->state(), TargetState::shutdown);

  runTask(bootstrap.set()->deleteSimulator(simulator));
  // The test still holds the simulator object, yet the set must no longer find it by its udid.
  EXPECT_EQ(bootstrap.set()->simulator(udid), nullptr);
  EXPECT_EQ(devices.listedState(udid), "");
  EXPECT_TRUE(devices.liveRuntimes().empty());
}

TEST(SimulatorLifecycleEndToEnd, AStateChangeMadeElsewhereEndsAWaitToLeaveTheState) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  const std::string udid = devices.create("watched");
  SimulatorControlBootstrap bootstrap(configurationFor(devices.path()));
  std::shared_ptr<Simulator> simulator = bootstrap.set()->simulator(udid);
  ASSERT_NE(simulator, nullptr);

  // The boot comes after the library has opened the set, so the library has to learn of a change
  // it did not make.
  devices.boot(udid);
  // Booted by another process: the wait sees the device has left Shutdown already or hears of it.
  runTask(simulator->lifecycle()->resolveLeavesState(TargetState::shutdown));
  // Having left Shutdown does not mean being Booted yet, so the boot is waited out before the
  // shutdown is asked for.
  runTask(simulator->lifecycle()->resolveState(TargetState::booted));
  runTask(bootstrap.set()->shutdown(simulator));
  EXPECT_EQ(devices.listedState(udid), "Shutdown");
}

TEST(SimulatorLifecycleEndToEnd, CreatesAndDeletesThroughTheLibrary) {
  vn::testing::serveMainQueue();
  DeviceSetFixture devices;
  SimulatorControlBootstrap bootstrap(configurationFor(devices.path()));
  std::shared_ptr<Simulator> created = runTask(
      bootstrap.set()->createSimulator({SimulatorSelector::name("Test Phone"), SimulatorSelector::name("iOS 17.5")}));
  EXPECT_EQ(created->state(), TargetState::shutdown);
  // No name was given, so the device takes that of its type.
  EXPECT_EQ(created->name(), "Test Phone");
  EXPECT_EQ(created->osVersion().name.rawValue, "iOS 17.5");
  EXPECT_EQ(devices.listedState(created->udid()), "Shutdown");

  // Without a runtime named, the newest one that supports the device type is taken.
  std::shared_ptr<Simulator> newest =
      runTask(bootstrap.set()->createSimulator({SimulatorSelector::name("Test Phone"), std::nullopt}));
  EXPECT_EQ(newest->osVersion().name.rawValue, "iOS 18.2");

  runTask(bootstrap.set()->deleteAll());
  EXPECT_TRUE(bootstrap.set()->allSimulators().empty());
}

// A child working inside the folder keeps the removed folder in being, so the runtime cannot wait
// for the folder to be freed; it ends anyway, with every process it started.
TEST(SimulatorLifecycleEndToEnd, ARuntimeEndsWithItsChildrenWhenItsFolderIsRemovedByHand) {
  DeviceSetFixture devices;
  const std::string udid = devices.create("removed");
  devices.boot(udid);
  const auto runtimes = devices.liveRuntimes();
  // Must hold before front() is used below, and makes clear whose family is followed.
  ASSERT_EQ(runtimes.size(), 1u);
  const std::string folder = devices.path() + "/" + udid;
  // Gathered while the runtime lives: once it ends, its children get another parent and can no
  // longer be found from its pid.
  const std::set<int> processes = family(runtimes.front());
  const bool pinned = std::any_of(processes.begin(), processes.end(), [&](int pid) {
    std::error_code failure;
    auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", failure).string();
    // The runtime itself is not a child, so it is ruled out. The closing slash keeps a folder
    // whose name merely begins with the udid from matching, and a link that cannot be read gives
    // an empty path, which does not match.
    return pid != runtimes.front() && cwd.starts_with(folder + "/");
  });
  EXPECT_TRUE(pinned) << "no child of the runtime works inside " << folder;

  // The runtime may still be writing its boot status: remove until nothing is left.
  EXPECT_TRUE(vn::testing::eventually([&] {
    std::error_code failure;
    // Files that appear or vanish during the removal give an error code and not an exception, and
    // the next round tries again.
    std::filesystem::remove_all(folder, failure);
    return !std::filesystem::exists(folder);
  }));
  // The pids gathered earlier are checked one by one, since the children could not be found
  // through a runtime that has ended.
  const bool ended = vn::testing::eventually([&] { return std::none_of(processes.begin(), processes.end(), running); },
                                             std::chrono::seconds(60));
  EXPECT_TRUE(ended) << "the runtime or a child of it outlived the device's folder";
  // Nothing the test started may outlive it.
  if (!ended) {
    for (int pid : processes) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(DeviceSetFixture::vnsim({"reap", devices.path()}).status, 0);
  EXPECT_TRUE(devices.liveRuntimes().empty());
}

// A regular file as the parent makes creating the folder fail for any user, even root, which
// missing permissions would not.
TEST(SimulatorLifecycleEndToEnd, ASetBelowAFileCannotBeOpened) {
  DeviceSetFixture devices;
  { std::ofstream(devices.path() + "/file") << "x"; }
  {
    // The constructor itself has to throw, so the bootstrap is built inside the lambda and never
    // used.
    auto error = thrown<SimulatorServiceContextError>(
        [&] { SimulatorControlBootstrap bootstrap(configurationFor(devices.path() + "/file/set")); });
    EXPECT_TRUE(std::holds_alternative<SimulatorServiceContextError::DeviceSetDirectoryCreationFailed>(error.value()));
  }
}

}  // namespace
