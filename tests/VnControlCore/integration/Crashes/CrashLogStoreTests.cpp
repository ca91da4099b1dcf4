/*
 * Checks how CrashLogStore takes in reports from its folders or from memory, keeps one record per
 * file name and announces each new record through the default notification centre.
 * CrashLogListener subscribes to that announcement and keeps the first record that matches its
 * predicate for next(). The tests write or pass in reports, then compare records, log lines and
 * announcement counts. The centre is shared by the whole process, so the exact observer counts
 * hold only if earlier tests have left no subscriber behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Crashes/CrashLogStore.h"
#include "tests/VnControlCore/integration/Crashes/CrashReportFiles.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::CrashLogInfo;
using vn::CrashLogPredicate;
using vn::CrashLogStore;
using vn::testing::jsonCrashReportNamingOneImage;
using vn::testing::plainCrashReport;
using vn::testing::RecordingLogger;
using vn::testing::ScratchDirectory;
using vnp::fnd::NotificationCenter;

const std::string kAppeared = CrashLogStore::kCrashLogAppearedNotification;

// Counts the announcements while it lives.
class Announcements {
 public:
  Announcements()
      : token_(NotificationCenter::defaultCenter().addObserver(kAppeared, [this](const auto& notification) {
          // The pointer form of any_cast gives null for another type instead of throwing, so only
          // announcements that carry a record are counted.
          if (std::any_cast<CrashLogInfo>(&notification.object)) ++count_;
        })) {}
  // The callback holds this object's address, so it must be removed before the object goes.
  ~Announcements() { NotificationCenter::defaultCenter().removeObserver(token_); }
  int count() const { return count_.load(); }

 private:
  // Declared before the token so that it is initialised before the subscription exists and a
  // callback can reach it.
  std::atomic<int> count_ = 0;
  NotificationCenter::Token token_;
};

// Sorted, because a folder listing has no fixed order.
std::vector<std::string> recordNames(const std::vector<CrashLogInfo>& records) {
  std::vector<std::string> names;
  for (const CrashLogInfo& record : records) names.push_back(record.name());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CrashLogStore, IngestsEachNameOnceAndAnnouncesIt) {
  ScratchDirectory scratch("crashstore");
  const std::string first = scratch / "first", second = scratch / "second";
  // The name tool-1.crash exists in both folders, with process 101 here and 202 in the second. The
  // folder listed first wins, so the kept record must say 101.
  scratch.write("first/tool-1.crash", plainCrashReport(101));
  scratch.write("first/notes.txt", "not a report");
  std::filesystem::create_directories(first + "/folder.ips");
  scratch.write("second/tool-1.crash", plainCrashReport(202));
  scratch.write("second/tool-2.crash", plainCrashReport(303));
  auto logger = std::make_shared<RecordingLogger>();
  CrashLogStore store({first, second, scratch / "missing"}, logger);
  Announcements announcements;

  const std::vector<CrashLogInfo> ingested = store.ingestAllExistingInDirectory();
  EXPECT_EQ(recordNames(ingested), (std::vector<std::string>{"tool-1.crash", "tool-2.crash"}));
  EXPECT_EQ(store.ingestedCrashLog("tool-1.crash")->processIdentifier(), 101);
  EXPECT_EQ(announcements.count(), 2);
  std::vector<std::string> lines = logger->messages();
  std::sort(lines.begin(), lines.end());
  // Two refusals, folder.ips and notes.txt, and two ingestions. Neither the missing folder nor the
  // second tool-1.crash adds a line. "Could" sorts before "Ingesting", so the refusals come first.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Could not obtain crash info for " + first + "/folder.ips");
  EXPECT_EQ(lines[1], "Could not obtain crash info for " + first + "/notes.txt");
  EXPECT_TRUE(lines[2].starts_with("Ingesting Crash Log Identifier com.example.tool | "));

  logger->clear();
  // The file name is the key, not the path: once tool-1.crash is known, the files in both folders
  // are turned away, without a log line or an announcement.
  EXPECT_EQ(store.ingestCrashLog(first + "/tool-1.crash"), std::nullopt);
  EXPECT_EQ(store.ingestCrashLog(second + "/tool-1.crash"), std::nullopt);
  EXPECT_EQ(announcements.count(), 2);
  EXPECT_TRUE(logger->messages().empty());

  EXPECT_TRUE(store.ingestedCrashLogs(CrashLogPredicate::none()).empty());
  EXPECT_EQ(store.ingestedCrashLogs(CrashLogPredicate::processIdentifier(303)).size(), 1u);
  // Pruning returns the records it drops and frees their names. The next scan therefore takes both
  // files in again, and the count rises from 2 to 4.
  EXPECT_EQ(recordNames(store.pruneCrashLogs(CrashLogPredicate::all())),
            (std::vector<std::string>{"tool-1.crash", "tool-2.crash"}));
  EXPECT_TRUE(store.ingestedCrashLogs(CrashLogPredicate::all()).empty());
  EXPECT_EQ(store.ingestAllExistingInDirectory().size(), 2u);
  EXPECT_EQ(announcements.count(), 4);
}

TEST(CrashLogStore, IngestCrashLogDataWritesOnlyReportsUnderPlainNames) {
  ScratchDirectory scratch("crashstore");
  // The first folder given is really a plain file, so nothing can be stored below it and the store
  // has to move on to the next one.
  const std::string blocked = scratch.write("blocked", "a file where a folder should be");
  const std::string first = scratch / "made/on/demand", second = scratch / "second";
  CrashLogStore store({blocked, first, second}, std::make_shared<RecordingLogger>());
  const std::string report = plainCrashReport(7);

  // The contents are checked too: text that is no report and bytes that are not valid UTF-8 are
  // both refused.
  EXPECT_EQ(store.ingestCrashLogData("not a report", "bad.crash"), std::nullopt);
  EXPECT_EQ(store.ingestCrashLogData("\xFF\xFE", "bad.crash"), std::nullopt);
  // Names that are empty, refer to a folder, or contain a separator or a NUL are refused. The
  // explicit length 11 keeps the NUL and the three characters after it; built from the bare
  // literal, the string would end after "x.crash" and be a valid name.
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../x.crash"),
                                  std::string("a/b.crash"), std::string("x.crash\0.txt", 11)}) {
    EXPECT_EQ(store.ingestCrashLogData(report, name), std::nullopt) << name;
  }
  // The folder is created only for a report that is accepted, so the refusals above must not have
  // made it.
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(scratch / "made/x.crash"));

  std::optional<CrashLogInfo> record = store.ingestCrashLogData(report, "tool-7.crash");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->crashPath(), first + "/tool-7.crash");
  EXPECT_EQ(record->processIdentifier(), 7);
  EXPECT_EQ(record->loadRawCrashLogString(), report);
  // The name is now taken, so even identical contents are refused.
  EXPECT_EQ(store.ingestCrashLogData(report, "tool-7.crash"), std::nullopt);
  EXPECT_EQ(std::filesystem::directory_iterator(first)->path().filename(), "tool-7.crash");
}

// What a record and its log line hold of a report stays within a few times the file.
TEST(CrashLogStore, IngestingATraceRepeatingALongNameStaysInProportion) {
  ScratchDirectory scratch("crashstore");
  // The name takes 8000 characters and the 4000 frames about 12000, so the report is a little over
  // 20000 characters long. Spelling the name out for each frame would need 32000000, far beyond
  // the limit of roughly four times the report.
  const std::string report = jsonCrashReportNamingOneImage(std::string(8000, 'n'), 4000);
  scratch.write("reports/tool-7.ips", report);
  auto logger = std::make_shared<RecordingLogger>();
  CrashLogStore store({scratch / "reports"}, logger);

  const std::vector<CrashLogInfo> ingested = store.ingestAllExistingInDirectory();
  ASSERT_EQ(ingested.size(), 1u);
  EXPECT_LE(ingested[0].crashedThreadDescription().value_or("").size(), 4 * report.size() + 32);
  for (const std::string& line : logger->messages()) EXPECT_LE(line.size(), 5 * report.size());
}

TEST(CrashLogListener, SeesOnlyLaterMatchesAndResolvesOnce) {
  ScratchDirectory scratch("crashstore");
  CrashLogStore store({scratch.path()}, std::make_shared<RecordingLogger>());
  store.ingestCrashLogData(plainCrashReport(1), "tool-1.crash");

  // It would pass the report taken in before it was made, and fails the next one.
  auto listener = store.listenForNextCrashLog(!CrashLogPredicate::name("tool-2.crash"));
  EXPECT_TRUE(listener->isSubscribed());
  store.ingestCrashLogData(plainCrashReport(2), "tool-2.crash");
  // tool-2.crash fails the negated predicate, and a report that does not match leaves the
  // subscription in place.
  EXPECT_TRUE(listener->isSubscribed());
  store.ingestCrashLogData(plainCrashReport(3), "tool-3.crash");
  // The match ends the subscription during the ingestion itself, before next() has been called.
  EXPECT_FALSE(listener->isSubscribed());
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kAppeared), 0u);
  // The record was kept when it arrived, so a call to next() made afterwards still gets it.
  EXPECT_EQ(vn::testing::runTask(listener->next()).processIdentifier(), 3);
  // Taking the files in again announces all three once more. The listener is already resolved and
  // must go on answering with process 3.
  store.pruneCrashLogs(CrashLogPredicate::all());
  store.ingestAllExistingInDirectory();
  EXPECT_EQ(vn::testing::runTask(listener->next()).processIdentifier(), 3);
}

TEST(CrashLogListener, CancellingTheWaitUnsubscribesForGood) {
  ScratchDirectory scratch("crashstore");
  CrashLogStore store({scratch.path()}, std::make_shared<RecordingLogger>());
  auto listener = store.listenForNextCrashLog(CrashLogPredicate::all());
  auto waiting = vn::spawn(vn::Strand(), listener->next());
  waiting.cancel();
  EXPECT_TRUE(vn::testing::raisesCancellation([&] { vn::testing::runTask(waiting.value()); }));
  EXPECT_FALSE(listener->isSubscribed());
  // A matching report after the cancellation must not revive the listener: a new next() raises the
  // cancellation again instead of returning this record.
  store.ingestCrashLogData(plainCrashReport(1), "tool-1.crash");
  EXPECT_TRUE(vn::testing::raisesCancellation([&] { vn::testing::runTask(listener->next()); }));
}

TEST(CrashLogListener, ADestroyedListenerUnsubscribes) {
  auto listener = vn::CrashLogListener::make(CrashLogPredicate::all());
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kAppeared), 1u);
  // Dropping the last reference is enough to unsubscribe; next() was never called.
  listener.reset();
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kAppeared), 0u);
}

TEST(CrashLogListener, ConcurrentIngestionsAndListeners) {
  ScratchDirectory scratch("crashstore");
  CrashLogStore store({scratch.path()}, std::make_shared<RecordingLogger>());
  constexpr int kThreads = 4, kReportsEach = 25;
  std::vector<std::shared_ptr<vn::CrashLogListener>> listeners;
  // One listener for each process identifier from 1000 to 1099. They must all exist before the
  // ingestion starts, because a listener does not see earlier reports.
  for (int pid = 1000; pid < 1000 + kThreads * kReportsEach; ++pid) {
    listeners.push_back(store.listenForNextCrashLog(CrashLogPredicate::processIdentifier(pid)));
  }
  std::atomic<bool> ingesting = true;
  std::vector<std::thread> threads;
  // Listeners that never match come and go, some cancelled while they wait.
  for (int churner = 0; churner < 2; ++churner) {
    threads.emplace_back([&] {
      while (ingesting.load()) {
        // No report here has process -5, so these listeners can end only by cancellation.
        auto idle = store.listenForNextCrashLog(CrashLogPredicate::processIdentifier(-5));
        auto waiting = vn::spawn(vn::Strand(), idle->next());
        waiting.cancel();
        EXPECT_TRUE(vn::testing::raisesCancellation([&] { vn::testing::runTask(waiting.value()); }));
      }
    });
  }
  std::vector<std::thread> ingesters;
  for (int t = 0; t < kThreads; ++t) {
    ingesters.emplace_back([&, t] {
      for (int i = 0; i < kReportsEach; ++i) {
        // Each thread has a range of its own, for example t = 2 and i = 3 give 1053. No name
        // occurs twice, so each ingestion must return a record.
        const int pid = 1000 + t * kReportsEach + i;
        EXPECT_TRUE(store.ingestCrashLogData(plainCrashReport(pid), "tool-" + std::to_string(pid) + ".crash"));
      }
    });
  }
  // The ingesters are joined while the other two threads still subscribe and unsubscribe, so both
  // activities overlap for the whole ingestion. Only then does the flag let those threads finish.
  for (auto& thread : ingesters) thread.join();
  ingesting = false;
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    EXPECT_EQ(vn::testing::runTask(listeners[i]->next()).processIdentifier(), 1000 + static_cast<int>(i));
  }
  // The listeners are still alive in the vector, so they must have unsubscribed on their match,
  // not on destruction.
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kAppeared), 0u);
}

}  // namespace
