/*
 * Checks which crash reports a CrashLogNotifier wait returns from two folders, one below HOME and
 * one below the platform root, and how a plain scan of both treats files it cannot use. The
 * fixture points both locations into a scratch directory and hands the notifier a manual clock. A
 * typical test spawns a wait, blocks in passed() until that wait sleeps, changes files, then calls
 * nextPass() to have the folders scanned again. Changing files before passed() returns would leave
 * open which pass sees them. The manual clock only paces the passes; file times come from the
 * system clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Crashes/CrashLogNotifier.h"
#include "tests/VnControlCore/integration/Crashes/CrashReportFiles.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::CrashLogInfo;
using vn::CrashLogNotifier;
using vn::CrashLogPredicate;
using vn::testing::plainCrashReport;
using vn::testing::ScopedEnvironment;
using vn::testing::ScratchDirectory;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// A report that passes is found at the first pass after it was written: far within this.
constexpr std::chrono::seconds kFound{10};

// Splits the time since the epoch into whole seconds and the remaining nanoseconds, as timespec
// needs: 1500000000 ns becomes {1, 500000000}. utimensat takes the access time first and the
// modification time second; both get the same value.
void setModificationTime(const std::string& path, Clock::time_point time) {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const timespec times[2] = {{sinceEpoch / 1000000000, sinceEpoch % 1000000000},
                             {sinceEpoch / 1000000000, sinceEpoch % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A home and a platform root of the test's own, each with its report folder.
class CrashLogNotifierTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. The folder therefore exists before
  // the variables point into it, both variables are set before the notifier is made, and they are
  // restored before the folder goes.
  ScratchDirectory scratch{"crashnotifier"};
  std::string home = scratch / "home";
  std::string homeReports = home + "/Library/Logs/DiagnosticReports";
  // A report in this folder is known by its platform path, without the scratch prefix:
  // root/Library/Logs/DiagnosticReports/new.crash has the crashPath
  // /Library/Logs/DiagnosticReports/new.crash.
  std::string rootReports = scratch / "root/Library/Logs/DiagnosticReports";
  ScopedEnvironment homeVariable{"HOME", home.c_str()};
  ScopedEnvironment rootVariable{"VNSIM_PLATFORM_ROOT", (scratch / "root").c_str()};
  // Passes run when the test moves this clock on.
  std::shared_ptr<vn::testing::ManualClock> clock = std::make_shared<vn::testing::ManualClock>();
  std::shared_ptr<CrashLogNotifier> notifier =
      CrashLogNotifier::make(std::make_shared<vn::testing::RecordingLogger>(), clock);

  void SetUp() override {
    std::filesystem::create_directories(homeReports);
    std::filesystem::create_directories(rootReports);
  }

  // The unnamed stream is closed at the end of its own statement, so the contents are on file
  // before the time is set. Stamping the file earlier would be undone by the write.
  std::string write(const std::string& folder, const std::string& name, const std::string& contents,
                    std::optional<Clock::time_point> modified = std::nullopt) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    if (modified) setModificationTime(path, *modified);
    return path;
  }

  // The wait runs alongside the test from here on. Call passed() to learn that its first pass is
  // over.
  vn::TaskHandle<CrashLogInfo> wait(CrashLogPredicate predicate) {
    return vn::spawn(vn::Strand(), notifier->nextCrashLog(std::move(predicate)));
  }
  // Returns once `waits` waits have made a pass that found nothing and sleep till the next.
  void passed(std::size_t waits = 1) { ASSERT_TRUE(clock->waitForSleepers(waits)); }
  // A step of 100 ms is enough to wake the sleeping waits for one more pass.
  void nextPass() { clock->advance(100ms); }
};

TEST_F(CrashLogNotifierTest, OnlyReportsModifiedDuringTheWaitAreReturned) {
  // Both reports are dated an hour before the wait, so although the predicate takes everything,
  // the first pass must return neither.
  write(rootReports, "old.crash", plainCrashReport(1), Clock::now() - 1h);
  const std::string touched = write(homeReports, "touched.crash", plainCrashReport(2), Clock::now() - 1h);
  auto waiting = wait(CrashLogPredicate::all());
  passed();
  EXPECT_FALSE(waiting.isFinished());
  // Only the time changes, not the contents: the modification time alone brings an old report into
  // the wait.
  setModificationTime(touched, Clock::now());
  nextPass();
  EXPECT_EQ(vn::testing::runTask(waiting.value(), vn::Strand(), kFound).name(), "touched.crash");
  EXPECT_TRUE(notifier->store()->ingestedCrashLog("touched.crash"));

  auto next = wait(CrashLogPredicate::processIdentifier(3));
  passed();
  write(rootReports, "new.crash", plainCrashReport(3));
  nextPass();
  EXPECT_EQ(vn::testing::runTask(next.value(), vn::Strand(), kFound).crashPath(),
            "/Library/Logs/DiagnosticReports/new.crash");
}

TEST_F(CrashLogNotifierTest, AReportStillBeingWrittenIsReturnedOnceWhole) {
  const std::string report =
      "{\"procName\":\"tool\"}\n{\n  \"procPath\" : \"/usr/bin/tool\",\n  \"parentProc\" : "
      "\"launchd\",\n  \"parentPid\" : 1,\n  \"pid\" : 77\n}";
  auto waiting = wait(CrashLogPredicate::processIdentifier(77));
  std::ofstream file(homeReports + "/tool.ips", std::ios::binary);
  // The flush puts the half report on disk, so the passes meet text that breaks off in the middle
  // instead of an empty file.
  file << report.substr(0, report.size() / 2) << std::flush;
  // Three advances after the first pass make four passes without a result. An incomplete report
  // must neither end the wait with an error nor be dropped for good.
  for (int pass = 0; pass < 3; ++pass) {
    passed();
    EXPECT_FALSE(waiting.isFinished()) << pass;
    nextPass();
  }
  passed();
  file << report.substr(report.size() / 2) << std::flush;
  nextPass();
  EXPECT_EQ(vn::testing::runTask(waiting.value(), vn::Strand(), kFound).processIdentifier(), 77);
}

TEST_F(CrashLogNotifierTest, TheHomeFolderWinsAndOnlyReportFilesCount) {
  // A time one minute ahead lies after the start of waits that begin later, so reports written
  // beforehand still count and the first pass finds them without the clock being moved.
  const auto later = Clock::now() + 1min;
  write(rootReports, "root.crash", plainCrashReport(1), later);
  write(homeReports, "home.crash", plainCrashReport(2), later);
  // Two near misses: an extension in capitals, and below it a folder that has a report's
  // extension.
  write(homeReports, "UPPER.CRASH", plainCrashReport(3), later);
  std::filesystem::create_directory(homeReports + "/folder.ips");
  EXPECT_EQ(vn::testing::runTask(notifier->nextCrashLog(CrashLogPredicate::all())).name(), "home.crash");
  // The home folder comes first only among reports that match: home.crash has process 2, so the
  // search goes on to the root folder.
  EXPECT_EQ(vn::testing::runTask(notifier->nextCrashLog(CrashLogPredicate::processIdentifier(1))).name(), "root.crash");
}

TEST_F(CrashLogNotifierTest, WithoutAHomeFolderTheRootFolderIsStillScanned) {
  std::filesystem::remove_all(home);
  write(rootReports, "root.crash", plainCrashReport(1), Clock::now() + 1min);
  EXPECT_EQ(vn::testing::runTask(notifier->nextCrashLog(CrashLogPredicate::all())).name(), "root.crash");

  // A HOME that is not absolute yields no home folder at all, which leaves the root folder as the
  // only path.
  ScopedEnvironment relative("HOME", "relative/home");
  EXPECT_EQ(CrashLogInfo::diagnosticReportsPaths(), std::vector<std::string>{"/Library/Logs/DiagnosticReports"});
}

TEST_F(CrashLogNotifierTest, CancellingEndsTheWait) {
  // This predicate matches nothing, so cancellation is the only thing that can end the wait.
  auto waiting = wait(CrashLogPredicate::none());
  passed();
  waiting.cancel();
  EXPECT_TRUE(vn::testing::raisesCancellation([&] { vn::testing::runTask(waiting.value(), vn::Strand(), kFound); }));
}

TEST_F(CrashLogNotifierTest, ALaterWaitDoesNotMoveAnEarlierOnesWindow) {
  auto first = wait(CrashLogPredicate::processIdentifier(1));
  passed();
  // This instant lies inside the first wait's window but before the second's. If the later start
  // applied to both waits, first.crash would fall outside and the first wait would never finish.
  const auto between = Clock::now();
  auto second = wait(CrashLogPredicate::processIdentifier(2));
  passed(2);
  // Written between the two starts, after the second wait moved the notifier's window.
  write(homeReports, "first.crash", plainCrashReport(1), between);
  write(homeReports, "second.crash", plainCrashReport(2));
  nextPass();
  EXPECT_EQ(vn::testing::runTask(first.value(), vn::Strand(), kFound).name(), "first.crash");
  EXPECT_EQ(vn::testing::runTask(second.value(), vn::Strand(), kFound).name(), "second.crash");
}

TEST_F(CrashLogNotifierTest, AScanFromTheDistantPastReadsEveryReport) {
  write(homeReports, "good.crash", plainCrashReport(1));
  // Cut off after the key, this file cannot be parsed. It and the empty one cost a log line each
  // and do not stop the scan.
  write(homeReports, "broken.ips", "{\"procName\":");
  write(rootReports, "empty.crash", "");
  std::filesystem::copy_file(
      std::string(VN_SOURCE_DIR) + "/tests/fixtures/crash-reports/diskwatch-2026-12-14-093002.ips",
      rootReports + "/diskwatch.ips");
  write(rootReports, "readme.txt", "not a report");
  auto logger = std::make_shared<vn::testing::RecordingLogger>();
  // With the earliest possible time as the limit, no report is too old. The home folder's record
  // comes before the root folder's.
  const auto records = vn::testing::runTask(CrashLogInfo::crashInfo(Clock::time_point::min(), logger));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name(), "good.crash");
  EXPECT_EQ(records[1].name(), "diskwatch.ips");
  std::vector<std::string> lines = logger->messages();
  std::sort(lines.begin(), lines.end());
  // readme.txt is passed over without a line. After sorting, "Could not" comes before "Crash
  // file", which fixes the two positions.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Error parsing log Could not parse crash string ")) << lines[0];
  EXPECT_EQ(lines[1], "Error parsing log Crash file at /Library/Logs/DiagnosticReports/empty.crash is empty");
}

}  // namespace
