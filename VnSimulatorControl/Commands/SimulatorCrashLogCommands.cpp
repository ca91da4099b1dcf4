/*
 * Lists, awaits and prunes crash reports through a notifier and the store it supplies. Listing and
 * pruning read the report folders as blocking work on the object's own file queue, and both set
 * the flag that lets later cached listings skip that read. Pruning takes matching records out of
 * the store, deletes their files and puts back the records whose file stays. The coroutines hold
 * the command object by shared pointer, so it must itself be owned by one.
 */
#include "VnSimulatorControl/Commands/SimulatorCrashLogCommands.h"

#include <algorithm>
#include <cerrno>

#include "VnControlCore/Async/Perform.h"
#include "VnSimulatorControl/Commands/SimulatorCrashLogError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "vnp/fnd/FileManager.h"
#include "vnp/fnd/Path.h"

namespace vn {

// The store is taken from the member, as the parameter has already been moved from. This relies on
// notifier_ being declared before store_, and on a notifier that is not null.
SimulatorCrashLogCommands::SimulatorCrashLogCommands(std::weak_ptr<Simulator> simulator,
                                                     std::shared_ptr<CrashLogNotifier> notifier)
    : simulator_(std::move(simulator)),
      notifier_(std::move(notifier)),
      store_(notifier_->store()),
      fileQueue_("com.quorvel.VnSimulatorControl.crashlogs") {}

Task<std::vector<CrashLogInfo>> SimulatorCrashLogCommands::crashes(CrashLogPredicate matching, bool useCache) {
  return crashesOf(shared_from_this(), std::move(matching), useCache);
}

Task<std::vector<CrashLogInfo>> SimulatorCrashLogCommands::crashesOf(std::shared_ptr<SimulatorCrashLogCommands> self,
                                                                     CrashLogPredicate matching, bool useCache) {
  // A cached call still reads the folders if no read has finished yet.
  if (!useCache || !self->hasPerformedInitialIngestion_.load()) {
    std::shared_ptr<CrashLogStore> store = self->store_;
    co_await perform(Strand(self->fileQueue_), [store] { store->ingestAllExistingInDirectory(); });
    // Set only after the read has returned: if it throws, the flag stays as it was, and a first
    // call that failed is followed by another read.
    self->hasPerformedInitialIngestion_.store(true);
  }
  co_return self->store_->ingestedCrashLogs(matching);
}

// The predicate goes on unchanged, so a crash outside this simulator can satisfy it too.
Task<CrashLogInfo> SimulatorCrashLogCommands::notifyOfCrash(CrashLogPredicate matching) {
  return notifier_->nextCrashLog(std::move(matching));
}

Task<std::vector<CrashLogInfo>> SimulatorCrashLogCommands::prune(CrashLogPredicate matching) {
  return pruneOf(shared_from_this(), std::move(matching));
}

Task<std::vector<CrashLogInfo>> SimulatorCrashLogCommands::pruneOf(std::shared_ptr<SimulatorCrashLogCommands> self,
                                                                   CrashLogPredicate matching) {
  std::shared_ptr<Simulator> simulator = self->simulator_.lock();
  if (!simulator) throw WeakTargetError::simulator();
  // The UDID condition is joined to the caller's, so even a predicate that accepts everything
  // prunes this simulator's reports only.
  CrashLogPredicate predicate = CrashLogPredicate::simulatorUDID(simulator->udid()) && std::move(matching);
  // Only the UDID was needed; letting go here keeps a long deletion from holding the simulator
  // alive.
  simulator.reset();
  co_return co_await perform(Strand(self->fileQueue_), [self, predicate] {
    // Read first, so that reports on disk which the store does not know yet are pruned as well.
    self->store_->ingestAllExistingInDirectory();
    self->hasPerformedInitialIngestion_.store(true);
    return self->deleteFiles(self->store_->pruneCrashLogs(predicate));
  });
}

// Runs after the records have left the store, so each one must end up in either removed or kept; a
// record in neither would be lost to later listings.
std::vector<CrashLogInfo> SimulatorCrashLogCommands::deleteFiles(const std::vector<CrashLogInfo>& pruned) {
  const std::vector<std::string>& folders = store_->directories();
  std::vector<CrashLogInfo> removed, kept;
  std::exception_ptr firstFailure;
  for (const CrashLogInfo& record : pruned) {
    const std::string& path = record.crashPath();
    // Only a file directly inside a report folder is deleted, by its own name: a link is removed
    // itself, never followed.
    const std::string folder = vnp::fnd::deletingLastPathComponent(path);
    const std::string name = record.name();
    // For "/reports/.." the folder part is "/reports", a valid folder, yet the path names its
    // parent; hence the test on the name too.
    const bool inFolder =
        name != "." && name != ".." && std::find(folders.begin(), folders.end(), folder) != folders.end();
    vnp::fnd::ErrorRef error;
    // The folder test comes first, so nothing outside is touched. A file that is already gone
    // counts as removed, since the wanted state is reached.
    if (inFolder && (vnp::fnd::removeItem(path, &error) || error->code() == ENOENT)) {
      removed.push_back(record);
      continue;
    }
    kept.push_back(record);
    if (!firstFailure) {
      firstFailure =
          inFolder
              ? std::make_exception_ptr(*error)
              : std::make_exception_ptr(SimulatorCrashLogError(SimulatorCrashLogError::ReportOutsideFolders{path}));
    }
  }
  // Must come before the rethrow, or a failure would also drop the records whose files are still
  // there.
  store_->restoreCrashLogs(kept);
  if (firstFailure) std::rethrow_exception(firstFailure);
  return removed;
}

Task<std::any> SimulatorCrashLogCommands::withFiles(FileContainerBody body) {
  throw SimulatorCrashLogError(SimulatorCrashLogError::FileAccessUnsupported{});
  // Not reached, but it makes this function a coroutine, so the error is raised through the task
  // like those of the other commands.
  co_return std::any();
}

// The command gets a weak reference, so a cached command does not keep alive the simulator that
// caches it.
std::shared_ptr<CrashLogCommands> Simulator::crashLog() {
  return commandCache_.resolve<std::shared_ptr<SimulatorCrashLogCommands>>(
      [&] { return std::make_shared<SimulatorCrashLogCommands>(weak_from_this()); });
}

}  // namespace vn
