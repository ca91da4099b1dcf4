/*
 * Runs the runtime's defaults tool for one simulator and wraps edits of the location daemon's
 * clients list in a stop, edit and start of that daemon. Preference reads and writes go straight
 * to the tool through run. Location edits pass through editWhileStopped, which checks the state,
 * waits for the simulator's turn, stops the daemon if it was booted, applies the edit and starts
 * the daemon again. The turn must be given back on success and failure alike, or later edits of
 * that simulator would wait forever.
 */
#include "VnSimulatorControl/Commands/SimulatorDefaults.h"

#include <deque>
#include <filesystem>
#include <system_error>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorDefaultsError.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

// One simulator's property-list edits, one at a time: a turn is handed to the next waiter when
// the edit before it ends. Kept in the simulator's command cache.
class EditSequence {
 public:
  // Returns once the caller holds the turn, and each successful acquire needs one release. The
  // sequence comes in as a shared pointer because the coroutine frame then keeps it alive while
  // the caller waits.
  static Task<void> acquire(std::shared_ptr<EditSequence> self) {
    std::shared_ptr<AsyncEvent<>> turn;
    {
      vnbase::MutexLock guard(self->mutex_);
      if (!self->held_) {
        self->held_ = true;
        co_return;
      }
      // The event joins the line under the same lock that found the turn taken, so a release
      // cannot slip in between and miss this waiter. It may happen before the wait below begins,
      // and the wait then has to go through at once.
      turn = std::make_shared<AsyncEvent<>>();
      self->waiters_.push_back(turn);
    }
    std::exception_ptr cancelled;
    try {
      co_await turn->wait();
    } catch (...) {
      cancelled = std::current_exception();
    }
    if (cancelled) {
      // A caller that gets an exception here does not hold the turn and must not call release.
      self->abandon(turn);
      std::rethrow_exception(cancelled);
    }
  }

  void release() {
    std::shared_ptr<AsyncEvent<>> next;
    {
      vnbase::MutexLock guard(mutex_);
      if (waiters_.empty()) {
        // The flag clears only when nobody waits. With a waiter it stays true through the
        // handover, so a newcomer calling acquire in that moment queues instead of jumping ahead.
        held_ = false;
        return;
      }
      next = waiters_.front();
      waiters_.pop_front();
    }
    // Signalled after the lock is dropped, since a waiter resumed on this thread may need mutex_
    // itself.
    next->happen();
  }

 private:
  // A waiter that gave up: out of the line, or, when the turn reached it meanwhile, passed on.
  void abandon(const std::shared_ptr<AsyncEvent<>>& turn) {
    {
      vnbase::MutexLock guard(mutex_);
      // Absence from the line means release has already popped this event and given it the turn.
      // With A holding and B, C waiting, if A releases to B just as B gives up, B is no longer
      // found and the release below hands the turn to C.
      if (auto it = std::find(waiters_.begin(), waiters_.end(), turn); it != waiters_.end()) {
        waiters_.erase(it);
        return;
      }
    }
    release();
  }

  vnbase::Mutex mutex_;
  bool held_ VN_GUARDED_BY(mutex_) = false;
  std::deque<std::shared_ptr<AsyncEvent<>>> waiters_ VN_GUARDED_BY(mutex_);
};

// Separate SimulatorDefaults objects for one simulator must meet in the same sequence; one
// sequence per object would let their edits overlap.
std::shared_ptr<EditSequence> editSequenceOf(const Simulator& simulator) {
  return simulator.commandCache().resolve<std::shared_ptr<EditSequence>>(
      [] { return std::make_shared<EditSequence>(); });
}

// Both arguments are held by value, so they outlive the caller's scope while the tool runs. A tool
// that cannot be located fails before anything is launched.
Task<std::string> run(std::shared_ptr<Simulator> simulator, SimulatorDefaults::Command command) {
  const std::string path = SimulatorDefaults::defaultsBinary(*simulator);
  InSimulatorToolOutput output = co_await simulator->runtimeTools().runHostExecutable(path, command.arguments(), {});
  co_return SimulatorDefaults::stdoutOrThrow(output, command, simulator->logger());
}

// The edit's state check: only a booted or shut-down simulator's lists are edited.
std::string dataDirectoryForEditing(const Simulator& simulator, TargetState state, const std::string& action) {
  // The action word ends up in the error text: "amend" gives "Cannot amend a plist when the
  // Simulator state is ...".
  if (state != TargetState::booted && state != TargetState::shutdown)
    throw SimulatorDefaultsError(SimulatorDefaultsError::InvalidState{state, action});
  auto data = simulator.dataDirectory();
  if (!data) throw SimulatorDefaultsError(SimulatorDefaultsError::NoDataDirectory{});
  return *data;
}

// After a failed step on a booted simulator the daemon runs again; its own failure is only logged.
Task<void> restartAfterFailure(std::shared_ptr<Simulator> simulator) {
  std::exception_ptr failure;
  try {
    co_await SimulatorLaunchCtlCommands(simulator).startService(SimulatorDefaults::kLocationService);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      simulator->logger()->error()->log(std::string("Could not restart ") + SimulatorDefaults::kLocationService +
                                        " after a failed edit: " + error.what());
    }
  }
}

// The clients list as it stands: empty when there is none; a file without a dictionary fails.
vnp::cf::Dict currentClients(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return {};
  auto value = vnp::fnd::propertyListWithContentsOfFile(path);
  const auto* clients = value ? value->get<vnp::cf::Dict>() : nullptr;
  // Going on with an empty dictionary here would make the later import send a list that lacks the
  // other applications' entries.
  if (!clients) throw SimulatorDefaultsError(SimulatorDefaultsError::CouldNotReadPlist{path});
  return *clients;
}

// The steps between stopping and starting the daemon: they see the list the daemon left.
using Edit = std::function<Task<void>(std::shared_ptr<Simulator>, std::string clientsPath)>;

// Runs one edit of the clients list with the daemon out of the way, so that the daemon neither
// works from an old list nor writes over the new one. Failures are kept in exception pointers
// because C++ forbids co_await inside a catch block, and both the restart and the release must
// come before the rethrow.
Task<void> editWhileStopped(std::shared_ptr<Simulator> simulator, std::string action, Edit edit) {
  const TargetState state = simulator->state();
  const std::string data = dataDirectoryForEditing(*simulator, state, action);
  const std::string clients = (std::filesystem::path(data) / SimulatorDefaults::kLocationClients).string();
  auto sequence = editSequenceOf(*simulator);
  // Stands outside the try: if acquire throws, this call holds no turn, and the release below
  // would end somebody else's.
  co_await EditSequence::acquire(sequence);
  std::exception_ptr failure;
  try {
    // Stop and start both follow the state read at the beginning, so a simulator seen as shut down
    // gets neither.
    const bool booted = state == TargetState::booted;
    SimulatorLaunchCtlCommands launchCtl(simulator);
    // If the stop fails, the edit is not attempted and no restart follows; the error goes to the
    // caller after the release.
    if (booted) co_await launchCtl.stopService(SimulatorDefaults::kLocationService);
    std::exception_ptr editFailure;
    try {
      co_await edit(simulator, clients);
    } catch (...) {
      editFailure = std::current_exception();
    }
    if (editFailure) {
      // The caller gets the edit's error even when this restart fails too.
      if (booted) co_await restartAfterFailure(simulator);
      std::rethrow_exception(editFailure);
    }
    // A failure of this start is passed on although the list has already been changed.
    if (booted) co_await launchCtl.startService(SimulatorDefaults::kLocationService);
  } catch (...) {
    failure = std::current_exception();
  }
  sequence->release();
  if (failure) std::rethrow_exception(failure);
}

// Reads the list, adds or replaces the given entries and imports the whole result. With A listed
// and B, B approved, the imported file holds A and B once, since the identifier is the key. It
// must run while the daemon is stopped and the turn is held, or a change made between the read and
// the import would be lost.
Task<void> importMerged(std::vector<std::string> bundleIDs, std::shared_ptr<Simulator> simulator,
                        std::string clientsPath) {
  vnp::cf::Dict clients = currentClients(clientsPath);
  for (const auto& bundleID : bundleIDs) clients[bundleID] = SimulatorDefaults::locationClientEntry(bundleID);
  // A file of this edit's own, gone once imported.
  const std::string temporary = (std::filesystem::path(simulator->auxillaryDirectory()) /
                                 ("temporary-" + vnp::fnd::UUID().UUIDString() + ".plist"))
                                    .string();
  SimulatorDefaults::writeTemporaryPlist(clients, temporary);
  std::exception_ptr failure;
  try {
    co_await run(simulator, SimulatorDefaults::Command::import(clientsPath, temporary));
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ignored;
  // Removed after success and failure alike; an error in removing it is dropped so that it cannot
  // hide the import's own.
  std::filesystem::remove(temporary, ignored);
  if (failure) std::rethrow_exception(failure);
}

// One tool run per identifier, in order. Delete commands accept any exit code, so an identifier
// without an entry is logged and the loop goes on; a run that throws ends it, with the earlier
// removals kept. An empty list runs nothing.
Task<void> deleteEach(std::vector<std::string> bundleIDs, std::shared_ptr<Simulator> simulator,
                      std::string clientsPath) {
  for (const auto& bundleID : bundleIDs) {
    co_await run(simulator, SimulatorDefaults::Command::remove(clientsPath, bundleID));
  }
}

// Drops the tool's output to give a task without a result; failures still pass through.
Task<void> writePreference(std::shared_ptr<Simulator> simulator, SimulatorDefaults::Command command) {
  co_await run(simulator, std::move(command));
}

}  // namespace

// With a domain or path the arguments are "import", that domain, then the file; without one, only
// "import" and the file. Only exit code 0 is accepted, so a failed import cannot pass for an
// approval.
SimulatorDefaults::Command SimulatorDefaults::Command::import(std::optional<std::string> domainOrPath,
                                                              std::string file) {
  std::vector<std::string> arguments{"import"};
  if (domainOrPath) arguments.push_back(std::move(*domainOrPath));
  arguments.push_back(std::move(file));
  return Command(std::move(arguments), false);
}

// Apart from the bundle identifier the entry is fixed. The identifier appears inside it as well as
// being the key importMerged stores it under.
vnp::cf::Dict SimulatorDefaults::locationClientEntry(const std::string& bundleID) {
  return {{"Whitelisted", false},
          {"BundleId", bundleID},
          {"SupportedAuthorizationMask", std::int64_t{3}},
          {"Authorization", std::int64_t{2}},
          {"Authorized", true},
          {"Executable", ""},
          {"Registered", ""}};
}

// A missing runtime and a runtime without a root give the same error. With the root "/R" the path
// checked is "/R/usr/bin/defaults".
std::string SimulatorDefaults::defaultsBinary(const Simulator& simulator) {
  auto runtime = simulator.device()->runtime();
  auto root = runtime ? runtime->root() : std::nullopt;
  if (!root) throw SimulatorDefaultsError(SimulatorDefaultsError::DefaultsRootUnavailable{});
  const std::string path = (std::filesystem::path(*root) / "usr" / "bin" / "defaults").string();
  std::exception_ptr failure;
  try {
    return BinaryDescriptor(path).path();
  } catch (...) {
    failure = std::current_exception();
  }
  throw SimulatorDefaultsError(SimulatorDefaultsError::DefaultsUnreadable{path, failure});
}

void SimulatorDefaults::writeTemporaryPlist(const vnp::cf::Dict& values, const std::string& path) {
  std::error_code failure;
  // The error code decides, not the returned flag, which is also false when the folder already
  // exists.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), failure);
  if (failure)
    throw SimulatorDefaultsError(
        SimulatorDefaultsError::CouldNotCreateDirectory{path, std::make_exception_ptr(std::system_error(failure))});
  if (!vnp::fnd::writePropertyListToFile(values, path, vnp::fnd::PropertyListFormat::xml)) {
    throw SimulatorDefaultsError(SimulatorDefaultsError::CouldNotWritePlist{path});
  }
}

// The command's own policy decides what a non-zero code means: exit code 1 from a read is logged
// and the output returned, while from a write it throws with the tool's error text.
std::string SimulatorDefaults::stdoutOrThrow(const InSimulatorToolOutput& output, const Command& command,
                                             Logger logger) {
  if (output.exitCode != 0) {
    const std::string errors = decodeUTF8Lossy(output.stderr);
    if (!command.exitCodePolicy().accepts(output.exitCode)) {
      throw SimulatorDefaultsError(SimulatorDefaultsError::CommandFailed{
          CollectionInformation::spaceSeparated(command.arguments()), output.exitCode, errors});
    }
    if (logger) {
      logger->log("defaults " + CollectionInformation::spaceSeparated(command.arguments()) + " exited with code " +
                  std::to_string(output.exitCode) + ": " + errors);
    }
  }
  return trimmingNewlines(decodeUTF8Lossy(output.stdout));
}

// The type becomes a flag: key "k", value "1" and type "int" without a domain run as write, "Apple
// Global Domain", k, -int, 1. No turn is taken and the daemon is left alone.
Task<void> SimulatorDefaults::setPreference(std::string name, std::string value, std::optional<std::string> type,
                                            std::optional<std::string> domain) {
  return writePreference(simulator_, Command::write(domain.value_or(kGlobalDomain), std::move(name),
                                                    type.value_or(kDefaultType), std::move(value)));
}

Task<std::string> SimulatorDefaults::currentPreference(std::string name, std::optional<std::string> domain) {
  return run(simulator_, Command::read(domain.value_or(kGlobalDomain), std::move(name)));
}

// The lambda keeps its own copy of the identifiers because the edit may start long after this call
// has returned.
Task<void> SimulatorDefaults::approveLocationServices(std::vector<std::string> bundleIDs) {
  return editWhileStopped(simulator_, "amend", [bundleIDs](std::shared_ptr<Simulator> simulator, std::string path) {
    return importMerged(bundleIDs, std::move(simulator), std::move(path));
  });
}

Task<void> SimulatorDefaults::revokeLocationServices(std::vector<std::string> bundleIDs) {
  return editWhileStopped(simulator_, "modify", [bundleIDs](std::shared_ptr<Simulator> simulator, std::string path) {
    return deleteEach(bundleIDs, std::move(simulator), std::move(path));
  });
}

}  // namespace vn
