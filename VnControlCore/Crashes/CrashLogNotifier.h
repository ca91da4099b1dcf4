// The process's watcher of the host's report folders: waits, by polling ten times a second, for
// a report written after the wait began that passes a predicate, and takes it into its store.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "VnControlCore/Crashes/CrashLogPredicate.h"
#include "VnControlCore/Crashes/CrashLogStore.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class CrashLogNotifier : public std::enable_shared_from_this<CrashLogNotifier> {
 public:
  // Made on first use with the default logger, and kept for the life of the process.
  static std::shared_ptr<CrashLogNotifier> sharedInstance();

  // A store over CrashLogInfo::diagnosticReportsPaths(); the window starts now. Passes are a
  // tenth of a second of the clock apart.
  static std::shared_ptr<CrashLogNotifier> make(Logger logger, std::shared_ptr<const Clock> clock = continuousClock());

  const std::shared_ptr<CrashLogStore>& store() const { return store_; }

  // Moves the start of the window to now, or with `onlyNew` false to before every report.
  // Always true.
  bool startListening(bool onlyNew);

  // The first report, modified at or after the start of this call's window, that passes the
  // predicate, once it parses; it is taken into the store. Polls without limit; fails only with
  // the cancellation error. A pass looks back to the earlier of the call's start and the
  // notifier's window, so a later call cannot move a running wait past a report.
  Task<CrashLogInfo> nextCrashLog(CrashLogPredicate predicate);

 private:
  CrashLogNotifier(Logger logger, std::shared_ptr<const Clock> clock);
  static Task<CrashLogInfo> waitForNext(std::shared_ptr<CrashLogNotifier> self, CrashLogPredicate predicate);

  std::shared_ptr<CrashLogStore> store_;
  std::shared_ptr<const Clock> clock_;
  std::atomic<std::chrono::system_clock::time_point> sinceDate_;
};

}  // namespace vn
