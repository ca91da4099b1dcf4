/*
 * Takes crash reports from files or from memory into a map keyed by file name, and announces each
 * one it stores. Paths and raw bytes both end in ingest(), which stores the record under the lock
 * and posts the notification after releasing it. A listener subscribes to that notification while
 * it is being made, and its first match settles the one-shot event that next() waits on. A record
 * announced between making a listener and waiting on it is therefore not lost.
 */
#include "VnControlCore/Crashes/CrashLogStore.h"

#include "VnControlCore/Crashes/CrashLogError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/FileManager.h"
#include "vnp/fnd/Path.h"

namespace vn {

namespace {

// A name that stays inside the folder it is joined to, whole: a NUL would cut it short.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

CrashLogStore::CrashLogStore(std::vector<std::string> directories, Logger logger)
    : directories_(std::move(directories)), logger_(std::move(logger)) {}

std::vector<CrashLogInfo> CrashLogStore::ingestAllExistingInDirectory() {
  std::vector<CrashLogInfo> ingested;
  for (const std::string& directory : directories_) {
    for (const std::string& name : vnp::fnd::contentsOfDirectory(directory).value_or(std::vector<std::string>{})) {
      if (auto record = ingestCrashLog(vnp::fnd::appendingPathComponent(directory, name))) {
        ingested.push_back(std::move(*record));
      }
    }
  }
  return ingested;
}

std::optional<CrashLogInfo> CrashLogStore::ingestCrashLog(const std::string& path) {
  // Folders are read in list order, so when two of them hold a report of the same file name, the
  // one taken in first stays and the other is skipped.
  const std::string key = vnp::fnd::lastPathComponent(path);
  {
    // The lock covers just the lookup; the file is read and parsed without it.
    vnbase::MutexLock guard(lock_);
    if (ingestedCrashLogs_.contains(key)) return std::nullopt;
  }
  try {
    return ingest(CrashLogInfo::fromCrashLog(path));
  } catch (const CrashLogError&) {
    logger_->log("Could not obtain crash info for " + path);
    return std::nullopt;
  }
}

std::optional<CrashLogInfo> CrashLogStore::ingestCrashLogData(std::string_view bytes, const std::string& name) {
  if (!isPlainFileName(name)) return std::nullopt;
  {
    vnbase::MutexLock guard(lock_);
    // Checked before anything is written, so a report already held does not have its file
    // replaced.
    if (ingestedCrashLogs_.contains(name)) return std::nullopt;
  }
  if (!CrashLogInfo::isParsableCrashLog(bytes)) return std::nullopt;
  for (const std::string& directory : directories_) {
    if (!vnp::fnd::fileExists(directory) && !vnp::fnd::createDirectory(directory, true)) continue;
    const std::string path = vnp::fnd::appendingPathComponent(directory, name);
    // The first successful write ends the search, even if ingestCrashLog() then gives nothing.
    // Later folders are tried only when this one cannot be created or written.
    if (vnp::fnd::writeAtomically(path, bytes)) return ingestCrashLog(path);
  }
  return std::nullopt;
}

CrashLogInfo CrashLogStore::ingest(CrashLogInfo record) {
  logger_->log("Ingesting Crash Log " + record.description());
  {
    vnbase::MutexLock guard(lock_);
    ingestedCrashLogs_.insert_or_assign(record.name(), record);
  }
  // Posted with the lock released: an observer that calls back into this store during the post
  // would otherwise block on a lock its own thread holds.
  vnp::fnd::NotificationCenter::defaultCenter().post(kCrashLogAppearedNotification, record);
  return record;
}

std::optional<CrashLogInfo> CrashLogStore::ingestedCrashLog(const std::string& name) const {
  vnbase::MutexLock guard(lock_);
  auto it = ingestedCrashLogs_.find(name);
  if (it == ingestedCrashLogs_.end()) return std::nullopt;
  return it->second;
}

std::vector<CrashLogInfo> CrashLogStore::ingestedCrashLogs(const CrashLogPredicate& predicate) const {
  std::vector<CrashLogInfo> records;
  {
    vnbase::MutexLock guard(lock_);
    for (const auto& [name, record] : ingestedCrashLogs_) records.push_back(record);
  }
  std::erase_if(records, [&](const CrashLogInfo& record) { return !predicate.matches(record); });
  return records;
}

std::vector<CrashLogInfo> CrashLogStore::pruneCrashLogs(const CrashLogPredicate& predicate) {
  vnbase::MutexLock guard(lock_);
  std::vector<CrashLogInfo> pruned;
  for (const auto& [name, record] : ingestedCrashLogs_) {
    if (predicate.matches(record)) pruned.push_back(record);
  }
  // Erased in a second pass, because erasing the current entry inside the range-for would
  // invalidate the iterator it advances.
  for (const CrashLogInfo& record : pruned) ingestedCrashLogs_.erase(record.name());
  return pruned;
}

void CrashLogStore::restoreCrashLogs(const std::vector<CrashLogInfo>& records) {
  vnbase::MutexLock guard(lock_);
  for (const CrashLogInfo& record : records) ingestedCrashLogs_.try_emplace(record.name(), record);
}

std::shared_ptr<CrashLogListener> CrashLogStore::listenForNextCrashLog(CrashLogPredicate predicate) {
  return CrashLogListener::make(std::move(predicate));
}

Task<CrashLogInfo> CrashLogStore::nextCrashLog(CrashLogPredicate predicate) {
  std::shared_ptr<CrashLogListener> listener = CrashLogListener::make(std::move(predicate));
  co_return co_await listener->next();
}

std::shared_ptr<CrashLogListener> CrashLogListener::make(CrashLogPredicate predicate) {
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<CrashLogListener> listener(new CrashLogListener());
  std::weak_ptr<CrashLogListener> weak = listener;
  // Held until the token is stored. A match delivered on another thread meanwhile waits in
  // unsubscribe(), and so finds the token it has to remove.
  vnbase::MutexLock guard(listener->lock_);
  listener->observer_ = vnp::fnd::NotificationCenter::defaultCenter().addObserver(
      CrashLogStore::kCrashLogAppearedNotification,
      [weak, predicate = std::move(predicate)](const vnp::fnd::NotificationCenter::Notification& notification) {
        // The pointer form of any_cast gives null for an object of another type, so such a
        // notification is ignored instead of throwing.
        const auto* record = std::any_cast<CrashLogInfo>(&notification.object);
        if (!record || !predicate.matches(*record)) return;
        // A strong reference in the callback would let the subscription keep its own listener
        // alive, and the destructor could not end it.
        if (std::shared_ptr<CrashLogListener> listener = weak.lock()) listener->appear(*record);
      });
  return listener;
}

CrashLogListener::~CrashLogListener() { unsubscribe(); }

void CrashLogListener::unsubscribe() {
  std::optional<vnp::fnd::NotificationCenter::Token> token;
  {
    vnbase::MutexLock guard(lock_);
    // Taking the token out under the lock lets at most one caller remove it, though appear(),
    // cancel() and the destructor all come here.
    token = std::exchange(observer_, std::nullopt);
  }
  if (token) vnp::fnd::NotificationCenter::defaultCenter().removeObserver(*token);
}

void CrashLogListener::appear(const CrashLogInfo& record) {
  // Unsubscribing comes first, so isSubscribed() is already false when a waiter resumes with the
  // record.
  unsubscribe();
  appeared_.happen(record);
}

void CrashLogListener::cancel() {
  unsubscribe();
  appeared_.fail(cancellationError());
}

bool CrashLogListener::isSubscribed() const {
  vnbase::MutexLock guard(lock_);
  return observer_.has_value();
}

Task<CrashLogInfo> CrashLogListener::next() {
  // The wait keeps the listener alive: the notification's callback holds it only weakly.
  return appeared_.waitCancellingWith([self = shared_from_this()] { self->cancel(); });
}

}  // namespace vn
