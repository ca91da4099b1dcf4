// A simulator's crash logs: the host's crash reports listed, awaited and pruned over the
// process's crash-report notifier and its store. Holds the simulator weakly.
#pragma once

#include <any>
#include <atomic>
#include <memory>
#include <vector>

#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "VnControlCore/Crashes/CrashLogNotifier.h"
#include "VnControlCore/Crashes/CrashLogPredicate.h"
#include "VnControlCore/Crashes/CrashLogStore.h"
#include "VnControlCore/Management/CrashLogCommands.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class Simulator;

class SimulatorCrashLogCommands : public CrashLogCommands,
                                  public std::enable_shared_from_this<SimulatorCrashLogCommands> {
 public:
  // Over the process's shared notifier, or the one given.
  explicit SimulatorCrashLogCommands(std::weak_ptr<Simulator> simulator,
                                     std::shared_ptr<CrashLogNotifier> notifier = CrashLogNotifier::sharedInstance());

  // The store's reports that match, of every simulator and of the host: the predicate is not
  // narrowed. The folders are read first on the first call, and on every call without the cache.
  Task<std::vector<CrashLogInfo>> crashes(CrashLogPredicate matching, bool useCache) override;
  Task<CrashLogInfo> notifyOfCrash(CrashLogPredicate matching) override;
  // Deletes this simulator's reports that match, after reading the folders. Every deletion is
  // tried; a report whose file could not be deleted stays in the store, and the first such
  // failure is raised once all were tried. Fails with WeakTargetError when the simulator is gone.
  Task<std::vector<CrashLogInfo>> prune(CrashLogPredicate matching) override;
  // Always fails with SimulatorCrashLogError::fileAccessUnsupported; the body never runs.
  Task<std::any> withFiles(FileContainerBody body) override;

  bool hasPerformedInitialIngestion() const { return hasPerformedInitialIngestion_.load(); }

 private:
  static Task<std::vector<CrashLogInfo>> crashesOf(std::shared_ptr<SimulatorCrashLogCommands> self,
                                                   CrashLogPredicate matching, bool useCache);
  static Task<std::vector<CrashLogInfo>> pruneOf(std::shared_ptr<SimulatorCrashLogCommands> self,
                                                 CrashLogPredicate matching);
  // Blocking: deletes the pruned reports' files and puts back those whose file stays.
  std::vector<CrashLogInfo> deleteFiles(const std::vector<CrashLogInfo>& pruned);

  std::weak_ptr<Simulator> simulator_;
  std::shared_ptr<CrashLogNotifier> notifier_;
  std::shared_ptr<CrashLogStore> store_;
  std::atomic<bool> hasPerformedInitialIngestion_ = false;
  vnp::dispatch::DedicatedQueue fileQueue_;
};

}  // namespace vn
