// A simulator's crash-log commands over report folders of the test's own; unprivileged, so that
// a read-only folder refuses deletions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VnControlCore/Crashes/CrashLogNotifier.h"
#include "VnSimulatorControl/Commands/SimulatorCrashLogCommands.h"
#include "VnSimulatorControl/Commands/SimulatorCrashLogError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using vn::CrashLogInfo;
using vn::CrashLogPredicate;
using vn::testing::runTask;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;
namespace fs = std::filesystem;

// Lists and prunes crash reports through a simulator's commands, over two report folders that live
// in a scratch directory and are found through environment variables. Each test writes small
// report files, runs a command, and then looks both at the files left on disk and at what the
// notifier's store still holds. Results are compared as sorted names, so the order in which
// reports are found does not matter. The environment has to be in place before the simulator and
// its commands are built.
std::vector<std::string> names(std::vector<CrashLogInfo> records) {
  std::vector<std::string> names;
  for (const CrashLogInfo& record : records) names.push_back(record.name());
  std::sort(names.begin(), names.end());
  return names;
}

// Members are initialised in the order they are declared, and that order is needed: the paths come
// from the scratch directory, the variables point into it, and the commands take the simulator and
// the notifier made before them.
class SimulatorCrashLogCommandsTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch{"crashcommands"};
  std::string homeReports = scratch / "home/Library/Logs/DiagnosticReports";
  std::string rootReports = scratch / "root/Library/Logs/DiagnosticReports";
  ScopedEnvironment homeVariable{"HOME", (scratch / "home").c_str()};
  ScopedEnvironment rootVariable{"VNSIM_PLATFORM_ROOT", (scratch / "root").c_str()};
  std::shared_ptr<vn::testing::FakeDevice> device = std::make_shared<vn::testing::FakeDevice>();
  std::shared_ptr<vn::Simulator> simulator = vn::Simulator::fromSimDevice(
      device, std::make_shared<vn::testing::RecordingLogger>(), vn::SimulatorHIDEventLogging::redacted, {});
  // The notifier is kept here as well as given to the commands, so that a test can inspect its
  // store or put a report into it directly.
  std::shared_ptr<vn::CrashLogNotifier> notifier =
      vn::CrashLogNotifier::make(std::make_shared<vn::testing::RecordingLogger>());
  std::shared_ptr<vn::SimulatorCrashLogCommands> commands =
      std::make_shared<vn::SimulatorCrashLogCommands>(simulator, notifier);

  void SetUp() override {
    fs::create_directories(homeReports);
    fs::create_directories(rootReports);
  }

  // A report of a process of this simulator, of another one, or of the host.
  std::string write(const std::string& folder, const std::string& name, const std::string& udid) {
    // The executable's path is what tells the owners apart: with a udid it runs through that
    // device's folder, and an empty udid gives a host tool. The other lines, the launchd_sim
    // parent included, are the same for all reports.
    const std::string executable =
        udid.empty() ? "/usr/local/bin/tool" : "/Devices/" + udid + "/data/Containers/Bundle/Application/A/App.app/App";
    const std::string path = folder + "/" + name;
    // The temporary stream closes at the end of the statement, so the report is complete before a
    // command reads it.
    std::ofstream(path) << "Process: App [12]\nIdentifier: com.example.app\nParent Process: launchd_sim [1]\nPath: "
                        << executable << "\n";
    return path;
  }
  std::string own() const { return simulator->udid(); }
};

TEST_F(SimulatorCrashLogCommandsTest, TheCacheIsReadFirstOnlyOnce) {
  write(homeReports, "a.crash", "");
  EXPECT_FALSE(commands->hasPerformedInitialIngestion());
  // The cache is allowed here, yet the folders are still read, because nothing has been ingested
  // so far.
  EXPECT_EQ(names(runTask(commands->crashes(CrashLogPredicate::all(), true))), std::vector<std::string>{"a.crash"});
  EXPECT_TRUE(commands->hasPerformedInitialIngestion());
  write(rootReports, "b.crash", "");
  // The second report is already on disk, but a cached listing does not look there again. Passing
  // false below forces the new read that finds it.
  EXPECT_EQ(names(runTask(commands->crashes(CrashLogPredicate::all(), true))), std::vector<std::string>{"a.crash"});
  EXPECT_EQ(names(runTask(commands->crashes(CrashLogPredicate::all(), false))),
            (std::vector<std::string>{"a.crash", "b.crash"}));
}

TEST_F(SimulatorCrashLogCommandsTest, ListingIsNotScopedButPruningIs) {
  write(homeReports, "own.crash", own());
  write(homeReports, "other.crash", "00000000-1111-2222-3333-444444444444");
  write(rootReports, "host.crash", "");
  EXPECT_EQ(names(runTask(commands->crashes(CrashLogPredicate::all(), true))),
            (std::vector<std::string>{"host.crash", "other.crash", "own.crash"}));
  // A predicate that matches nothing prunes nothing, so all three reports are still there for the
  // next call.
  EXPECT_TRUE(runTask(commands->prune(CrashLogPredicate::none())).empty());
  // The predicate matches all reports, but only the one whose path carries this simulator's udid
  // is removed and returned.
  EXPECT_EQ(names(runTask(commands->prune(CrashLogPredicate::all()))), std::vector<std::string>{"own.crash"});
  EXPECT_FALSE(fs::exists(homeReports + "/own.crash"));
  EXPECT_TRUE(fs::exists(homeReports + "/other.crash"));
  EXPECT_TRUE(fs::exists(rootReports + "/host.crash"));
  // A cached listing no longer has the pruned report, so pruning clears the store as well as the
  // file.
  EXPECT_EQ(names(runTask(commands->crashes(CrashLogPredicate::all(), true))),
            (std::vector<std::string>{"host.crash", "other.crash"}));
}

TEST_F(SimulatorCrashLogCommandsTest, AFailedDeletionKeepsItsReportAndTheOthersGo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes from read-only folders";
  write(homeReports, "home-1.crash", own());
  write(homeReports, "home-2.crash", own());
  write(rootReports, "root-1.crash", own());
  // Deleting a file needs write permission on its folder, not on the file, so taking it from the
  // folder is what makes the deletion fail.
  fs::permissions(rootReports, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The error reaches the caller although both reports in the other folder are gone, so one failed
  // deletion does not save the rest.
  auto error = vn::testing::thrown<vnp::fnd::Error>([&] { runTask(commands->prune(CrashLogPredicate::all())); });
  EXPECT_EQ(error.code(), EACCES);
  EXPECT_FALSE(fs::exists(homeReports + "/home-1.crash"));
  EXPECT_FALSE(fs::exists(homeReports + "/home-2.crash"));
  EXPECT_TRUE(fs::exists(rootReports + "/root-1.crash"));
  // The report that could not be deleted stays in the store, which lets the retry below find it
  // and return it once the folder is writable again.
  EXPECT_EQ(names(notifier->store()->ingestedCrashLogs(CrashLogPredicate::all())),
            std::vector<std::string>{"root-1.crash"});

  fs::permissions(rootReports, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(names(runTask(commands->prune(CrashLogPredicate::all()))), std::vector<std::string>{"root-1.crash"});
  EXPECT_FALSE(fs::exists(rootReports + "/root-1.crash"));
}

TEST_F(SimulatorCrashLogCommandsTest, PruningNeverReachesOutsideTheReportFolders) {
  // The target lies in the scratch directory but outside both report folders. It is reachable in
  // two ways: through a link inside a report folder, and by its own path, ingested straight into
  // the store.
  const std::string elsewhere = write(scratch.path(), "elsewhere.crash", own());
  fs::create_symlink(elsewhere, homeReports + "/link.crash");
  notifier->store()->ingestCrashLog(elsewhere);
  auto error =
      vn::testing::thrown<vn::SimulatorCrashLogError>([&] { runTask(commands->prune(CrashLogPredicate::all())); });
  EXPECT_TRUE(std::holds_alternative<vn::SimulatorCrashLogError::ReportOutsideFolders>(error.value()));
  EXPECT_TRUE(fs::exists(elsewhere));
  // The link itself is deleted while its target survives. The report under the outside path is
  // refused, and so it remains in the store.
  EXPECT_FALSE(fs::is_symlink(homeReports + "/link.crash"));
  EXPECT_EQ(names(notifier->store()->ingestedCrashLogs(CrashLogPredicate::all())),
            std::vector<std::string>{"elsewhere.crash"});
}

TEST_F(SimulatorCrashLogCommandsTest, FilesAreNotOfferedAndAReleasedSimulatorFails) {
  // The flag proves that the call fails before the body is ever started.
  bool ran = false;
  auto error = vn::testing::thrown<vn::SimulatorCrashLogError>([&] {
    runTask(commands->withFiles([&](std::shared_ptr<vn::AsyncFileContainer>) -> vn::Task<std::any> {
      ran = true;
      co_return std::any();
    }));
  });
  EXPECT_EQ(error.description(), "crashLogFiles not supported on simulators");
  EXPECT_FALSE(ran);

  EXPECT_EQ(simulator->crashLog(), simulator->crashLog());
  // The commands do not keep the simulator alive: once the fixture lets go of it, pruning has no
  // target and throws.
  simulator.reset();
  auto gone = vn::testing::thrown<vn::WeakTargetError>([&] { runTask(commands->prune(CrashLogPredicate::all())); });
  EXPECT_EQ(gone, vn::WeakTargetError::simulator());
  EXPECT_EQ(gone.description(), "Simulator deallocated");
}

}  // namespace
