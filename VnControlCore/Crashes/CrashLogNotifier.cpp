#include "VnControlCore/Crashes/CrashLogNotifier.h"

#include <time.h>

#include <algorithm>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

namespace {

constexpr double kPassInterval = 0.1;

// Now as file systems stamp a write: they read the coarse wall clock, which lags the precise one
// by up to a tick, so a report written just after a precise start would look older than it.
std::chrono::system_clock::time_point fileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

}  // namespace

std::shared_ptr<CrashLogNotifier> CrashLogNotifier::sharedInstance() {
  // Never destroyed: waits may still run while the process exits.
  static const auto* shared =
      new std::shared_ptr<CrashLogNotifier>(make(ControlCoreGlobalConfiguration::defaultLogger()));
  return *shared;
}

std::shared_ptr<CrashLogNotifier> CrashLogNotifier::make(Logger logger, std::shared_ptr<const Clock> clock) {
  return std::shared_ptr<CrashLogNotifier>(new CrashLogNotifier(std::move(logger), std::move(clock)));
}

CrashLogNotifier::CrashLogNotifier(Logger logger, std::shared_ptr<const Clock> clock)
    : store_(std::make_shared<CrashLogStore>(CrashLogInfo::diagnosticReportsPaths(), std::move(logger))),
      clock_(std::move(clock)),
      sinceDate_(fileTimeNow()) {}

bool CrashLogNotifier::startListening(bool onlyNew) {
  sinceDate_.store(onlyNew ? fileTimeNow() : std::chrono::system_clock::time_point::min());
  return true;
}

Task<CrashLogInfo> CrashLogNotifier::nextCrashLog(CrashLogPredicate predicate) {
  return waitForNext(shared_from_this(), std::move(predicate));
}

Task<CrashLogInfo> CrashLogNotifier::waitForNext(std::shared_ptr<CrashLogNotifier> self, CrashLogPredicate predicate) {
  const auto callStart = fileTimeNow();
  self->sinceDate_.store(callStart);
  // Taking a report in reads it again: blocking work, on a thread of its own.
  static const auto* ingestion = new vnp::dispatch::DedicatedQueue("com.quorvel.vncontrolcore.crashlognotifier");
  for (;;) {
    co_await checkCancellation();
    const auto window = std::min(callStart, self->sinceDate_.load());
    std::vector<CrashLogInfo> records = co_await CrashLogInfo::crashInfo(window, nullptr);
    auto match = std::find_if(records.begin(), records.end(),
                              [&](const CrashLogInfo& record) { return predicate.matches(record); });
    if (match != records.end()) {
      std::shared_ptr<CrashLogStore> store = self->store_;
      std::string path = match->crashPath();
      co_await perform(Strand(*ingestion), [store, path] { store->ingestCrashLog(path); });
      co_return *match;
    }
    co_await self->clock_->sleep(kPassInterval);
  }
}

}  // namespace vn
