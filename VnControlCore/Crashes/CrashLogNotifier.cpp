#include "VnControlCore/Crashes/CrashLogNotifier.h"

#include <algorithm>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

namespace {

constexpr double kPassInterval = 0.1;

}  // namespace

std::shared_ptr<CrashLogNotifier> CrashLogNotifier::sharedInstance() {
  // Never destroyed: waits may still run while the process exits.
  static const auto* shared =
      new std::shared_ptr<CrashLogNotifier>(make(ControlCoreGlobalConfiguration::defaultLogger()));
  return *shared;
}

std::shared_ptr<CrashLogNotifier> CrashLogNotifier::make(Logger logger) {
  return std::shared_ptr<CrashLogNotifier>(new CrashLogNotifier(std::move(logger)));
}

CrashLogNotifier::CrashLogNotifier(Logger logger)
    : store_(std::make_shared<CrashLogStore>(CrashLogInfo::diagnosticReportsPaths(), std::move(logger))),
      sinceDate_(std::chrono::system_clock::now()) {}

bool CrashLogNotifier::startListening(bool onlyNew) {
  sinceDate_.store(onlyNew ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point::min());
  return true;
}

Task<CrashLogInfo> CrashLogNotifier::nextCrashLog(CrashLogPredicate predicate) {
  return waitForNext(shared_from_this(), std::move(predicate));
}

Task<CrashLogInfo> CrashLogNotifier::waitForNext(std::shared_ptr<CrashLogNotifier> self, CrashLogPredicate predicate) {
  const auto callStart = std::chrono::system_clock::now();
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
    co_await sleepFor(kPassInterval);
  }
}

}  // namespace vn
