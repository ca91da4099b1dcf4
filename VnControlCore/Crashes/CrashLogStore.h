// The crash reports a component has taken in, keyed by file name, read from a list of report
// folders. Every record taken in is announced on the process's default notification centre as
// "CrashLogAppeared" with the record as object; a CrashLogListener turns that into a one-shot wait.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "VnControlCore/Crashes/CrashLogPredicate.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/NotificationCenter.h"

namespace vn {

class CrashLogListener;

// Reads files synchronously: call it from a thread that may block. Never fails: a report that
// cannot be read is an absent result and a log line.
class CrashLogStore {
 public:
  static constexpr const char* kCrashLogAppearedNotification = "CrashLogAppeared";

  CrashLogStore(std::vector<std::string> directories, Logger logger);

  const std::vector<std::string>& directories() const { return directories_; }

  // Takes in every report of every folder; returns the records new to the store.
  std::vector<CrashLogInfo> ingestAllExistingInDirectory();
  // Takes in one report file; absent when its name is already held or it yields no record.
  std::optional<CrashLogInfo> ingestCrashLog(const std::string& path);
  // Writes the bytes, when they are a report, as a file of that name into the first folder that
  // takes it, then takes it in. A name that is not a plain file name writes nothing.
  std::optional<CrashLogInfo> ingestCrashLogData(std::string_view bytes, const std::string& name);

  std::optional<CrashLogInfo> ingestedCrashLog(const std::string& name) const;
  // The predicate runs outside the store's lock; the order is unspecified.
  std::vector<CrashLogInfo> ingestedCrashLogs(const CrashLogPredicate& predicate) const;
  // Removes the records that pass and returns them; their files stay. The predicate runs under
  // the store's lock, which is not recursive: a predicate that calls into this store deadlocks.
  std::vector<CrashLogInfo> pruneCrashLogs(const CrashLogPredicate& predicate);
  // Puts pruned records back, each unless a record of its name was taken in meanwhile. Nothing is
  // announced: the records are not new.
  void restoreCrashLogs(const std::vector<CrashLogInfo>& records);

  std::shared_ptr<CrashLogListener> listenForNextCrashLog(CrashLogPredicate predicate);
  // A listener for the predicate, waited on as CrashLogListener::next().
  Task<CrashLogInfo> nextCrashLog(CrashLogPredicate predicate);

 private:
  CrashLogInfo ingest(CrashLogInfo record);

  const std::vector<std::string> directories_;
  const Logger logger_;
  mutable vnbase::Mutex lock_;
  std::map<std::string, CrashLogInfo> ingestedCrashLogs_ VN_GUARDED_BY(lock_);
};

// Waits for the first record announced after its creation, by any store of the process, that
// passes its predicate. Made subscribed; a listener destroyed while subscribed unsubscribes.
class CrashLogListener : public std::enable_shared_from_this<CrashLogListener> {
 public:
  static std::shared_ptr<CrashLogListener> make(CrashLogPredicate predicate);
  ~CrashLogListener();
  CrashLogListener(const CrashLogListener&) = delete;
  CrashLogListener& operator=(const CrashLogListener&) = delete;

  // The first matching record; every later call gives the same record. Cancelling the waiting
  // task unsubscribes and fails the listener with the cancellation error, for good.
  Task<CrashLogInfo> next();
  bool isSubscribed() const;

 private:
  CrashLogListener() = default;
  void unsubscribe();
  void appear(const CrashLogInfo& record);
  void cancel();

  AsyncEvent<CrashLogInfo> appeared_;
  mutable vnbase::Mutex lock_;
  std::optional<vnp::fnd::NotificationCenter::Token> observer_ VN_GUARDED_BY(lock_);
};

}  // namespace vn
