/*
 * Runs a simulated device from its directory on disk, which several processes may use at once. The
 * property list there holds the recorded state, and the runtime lock file tells whether a runtime
 * is really alive; reading the state reconciles the two. Boot, shutdown and erase do their work
 * away from the calling thread and report through a completion queue. Boot takes the device lock,
 * then the runtime lock, hands the latter to the new process and waits on a pipe. Service lookups
 * go over a control channel that is kept for one boot.
 */
#include "standin/frameworks/CoreSimulator/Device.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "standin/common/BootStatus.h"
#include "standin/common/ControlProtocol.h"
#include "standin/common/DisplayProtocol.h"
#include "standin/common/RealPath.h"
#include "standin/common/ServiceAddress.h"
#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/BootInfo.h"
#include "standin/frameworks/CoreSimulator/Completion.h"
#include "standin/frameworks/CoreSimulator/ControlChannel.h"
#include "standin/frameworks/CoreSimulator/DeviceSet.h"
#include "standin/frameworks/CoreSimulator/DisplayIO.h"
#include "standin/frameworks/CoreSimulator/Notifier.h"
#include "standin/frameworks/CoreSimulator/RuntimeLauncher.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"
#include "vnp/darwin/ProcessHandle.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace fs = std::filesystem;

namespace vnsim::coresimulator {

namespace {

using namespace std::chrono_literals;

// How long a boot waits for a runtime that is just ending to let go of the runtime lock.
constexpr auto kRuntimeLockPatience = 2s;
// How long a started runtime has to report the device booted.
constexpr auto kBootLimit = 120s;
// How long a runtime has to end after SIGTERM, and after SIGKILL.
constexpr auto kShutdownGrace = 10s;
constexpr auto kKillGrace = 5s;
// boot.plist holds the boot's environment values: the owner's only, whatever the set's mode.
constexpr unsigned kOwnerOnly = 0600;

// Whether the process runs the runtime program and holds the device's runtime lock file open:
// what runtime.pid says is only a hint, which anyone may have rewritten.
bool isRuntimeOf(pid_t pid, const std::string& executable, const struct stat& lock) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code failure;
  // The link in /proc names the resolved file, so the executable has to be passed as a real path.
  // A failed read gives an empty path, which would equal an empty executable; the test of the
  // error code rules that out.
  if (fs::read_symlink(process + "/exe", failure) != executable || failure) return false;
  // The process may end during the walk; the error code then stops the loop, where the plain
  // increment would throw.
  for (fs::directory_iterator it(process + "/fd", failure), end; !failure && it != end; it.increment(failure)) {
    struct stat open {};
    // Follows the descriptor link to the open file itself. Device and inode together identify a
    // file, whatever name it was opened by.
    if (::stat(it->path().c_str(), &open) == 0 && open.st_dev == lock.st_dev && open.st_ino == lock.st_ino) {
      return true;
    }
  }
  return false;
}

// The device's runtime among all processes, for a boot that ended before it wrote runtime.pid.
std::optional<pid_t> findRuntime(const std::string& executable, const struct stat& lock) {
  std::error_code failure;
  for (fs::directory_iterator it("/proc", failure), end; !failure && it != end; it.increment(failure)) {
    const std::string name = it->path().filename().string();
    // Keeps process entries such as "1234" and skips names such as "self" or "meminfo", so stol
    // below sees digits only.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (isRuntimeOf(pid, executable, lock)) return pid;
  }
  return std::nullopt;
}

// Waits until the descriptor is readable (a pidfd: the process ended) or the time is up.
bool waitReadable(int fd, std::chrono::milliseconds limit) {
  // A fixed deadline, so that a wait interrupted by signals and started again does not last longer
  // than asked for.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd entry = {fd, POLLIN, 0};
    // Time already used up counts as 0, which makes poll look once without blocking.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Retries a check every few milliseconds until it holds or the time is up.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& check) {
  // The check runs at least once, even with a limit of 0, and it may run a last time about 10 ms
  // after the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// For the action "boot device" and state 3 the text reads "Unable to boot device in current state:
// Booted".
vnp::fnd::ErrorRef incorrectState(const std::string& action, std::uint64_t state) {
  return makeError("Unable to " + action + " in current state: " + stateName(state), vnp::cs::kSimErrorIncorrectState);
}

}  // namespace

std::string stateName(std::uint64_t state) {
  switch (state) {
    case 0:
      return "Creating";
    case 1:
      return "Shutdown";
    case 2:
      return "Booting";
    case 3:
      return "Booted";
    case 4:
      return "Shutting Down";
    // A number outside the table stays visible: 7 gives "Unknown (7)".
    default:
      return "Unknown (" + std::to_string(state) + ")";
  }
}

// udid_ is copied from the record before record_ takes it by move, so udid_ has to stay declared
// ahead of record_. The refresh then prefers what is on disk to the record passed in.
Device::Device(DeviceRecord record, std::string path, std::weak_ptr<DeviceSet> set,
               std::shared_ptr<const Catalog> catalog)
    : udid_(record.udid),
      directory_(std::move(path)),
      set_(std::move(set)),
      catalog_(std::move(catalog)),
      record_(std::move(record)) {
  vnbase::MutexLock lock(mutex_);
  refreshLocked();
}

Device::~Device() = default;

// Makes a device that can still be listed and asked for its UDID although its record is no good.
// The placeholder record says Shutdown, so nothing looks for a runtime on its behalf.
std::shared_ptr<Device> Device::unusable(const vnp::fnd::UUID& udid, std::string path, std::weak_ptr<DeviceSet> set,
                                         std::shared_ptr<const Catalog> catalog, std::string reason) {
  DeviceRecord placeholder;
  placeholder.udid = udid;
  placeholder.state = static_cast<std::uint64_t>(DeviceState::shutdown);
  auto device = std::make_shared<Device>(std::move(placeholder), std::move(path), std::move(set), std::move(catalog));
  vnbase::MutexLock lock(device->mutex_);
  // The constructor has already tried the record and may have found a reason of its own, which is
  // kept. Otherwise the given one stays until the file on disk changes.
  if (!device->unusable_) device->unusable_ = std::move(reason);
  return device;
}

std::string unusableRecordReason(const vnp::fnd::ErrorRef& error) {
  if (!error) return "its record cannot be read: unknown error";
  // A damaged record's own fault is kept apart from the description; it follows it.
  const auto reason = vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey);
  return "its record cannot be read: " + error->localizedDescription() +
         (reason && !reason->empty() ? ": " + *reason : std::string());
}

// Brings the cached record up to date with the file; the caller must hold mutex_. It is const
// because the readers are, and the cache is all it changes. When reading fails, the last good
// record stays in place and unusable_ says what is wrong.
void Device::refreshLocked() const {
  struct stat status {};
  if (::stat(directory_.plistPath().c_str(), &status) != 0) {
    // Gone while a delete or create is under way is no fault; anything else is.
    if (errno != ENOENT) unusable_ = "its record cannot be read: " + std::string(std::strerror(errno));
    return;
  }
  // Inode and modification time are compared to the nanosecond, so an unchanged file costs one
  // stat and no parsing.
  if (status.st_ino == inode_ && status.st_mtim.tv_sec == modified_.tv_sec &&
      status.st_mtim.tv_nsec == modified_.tv_nsec) {
    return;
  }
  // Writers replace the file by renaming, so a new inode always means new content.
  vnp::fnd::ErrorRef error;
  auto record = directory_.read(&error);
  // These values come from the stat made before the read. If the file was replaced in between, the
  // older inode is noted and the next call reads again.
  inode_ = status.st_ino;
  modified_ = status.st_mtim;
  if (!record) {
    unusable_ = unusableRecordReason(error);
  } else if (record->udid != udid_) {
    // A record copied from another device's directory must not make this object act under a
    // foreign identity.
    unusable_ = "its record names another device, " + record->udid.UUIDString();
  } else {
    record_ = std::move(*record);
    unusable_.reset();
  }
}

// Null when the device is usable, so callers can assign the result and test it in one condition.
vnp::fnd::ErrorRef Device::unusableError() const {
  auto reason = availabilityError();
  return reason ? makeError("The device " + udid_.UUIDString() + " cannot be used: " + *reason) : nullptr;
}

std::optional<std::string> Device::availabilityError() const {
  vnbase::MutexLock lock(mutex_);
  refreshLocked();
  return unusable_;
}

// Returns a copy made under the mutex, so the fields a caller reads from it belong to the same
// version of the record.
DeviceRecord Device::record() const {
  vnbase::MutexLock lock(mutex_);
  refreshLocked();
  return record_;
}

std::string Device::name() const { return record().name; }

// A recorded running state counts only while the runtime lock is held. Otherwise the runtime died
// without writing its end, and the record is corrected before the state is returned.
std::uint64_t Device::state() const {
  const std::uint64_t state = record().state;
  if (isRunningState(state) && !directory_.isRuntimeAlive()) return settleDeadRuntime();
  return state;
}

std::uint64_t Device::settleDeadRuntime() const {
  auto settled = directory_.update([&](DeviceRecord& record) {
    // Checked again inside the update, because another process may have booted or settled the
    // device since the caller looked.
    if (!isRunningState(record.state) || directory_.isRuntimeAlive()) return false;
    record.setState(DeviceState::shutdown);
    return true;
  });
  if (!settled && !directory_.exists()) {
    // A deleted device runs nowhere; its last record must not keep saying otherwise.
    vnbase::MutexLock lock(mutex_);
    if (isRunningState(record_.state)) record_.setState(DeviceState::shutdown);
    return record_.state;
  }
  // Read afresh, since either this update or another process may have changed the file.
  return record().state;
}

// Needs a readable record, a device type and a runtime that the catalog knows, an available
// runtime, and a runtime that supports the type. The pointers are tested first because the catalog
// lookups can come back empty.
bool Device::available() const {
  if (availabilityError()) return false;
  const auto current = record();
  auto type = catalog_->deviceType(current.deviceType);
  auto runtime = catalog_->runtime(current.runtime);
  return type && runtime && runtime->available() && runtime->supportsDeviceType(type);
}

std::shared_ptr<vnp::cs::SimDeviceType> Device::deviceType() const { return catalog_->deviceType(record().deviceType); }

std::shared_ptr<vnp::cs::SimRuntime> Device::runtime() const { return catalog_->runtime(record().runtime); }

std::shared_ptr<vnp::cs::SimDeviceSet> Device::deviceSet() const { return set_.lock(); }

std::shared_ptr<vnp::objc::Object> Device::notificationManager() const {
  // Made on first use, and by one thread only, so callers share a single notifier and its
  // registrations. The callback holds the set weakly and does not capture the device: the notifier
  // neither keeps the set alive nor depends on this object when it reports a change.
  std::call_once(notifierOnce_, [this] {
    notifier_ = std::make_shared<Notifier>([set = set_](int delta) {
      if (auto owner = set.lock()) owner->registrationsChanged(delta);
    });
  });
  return notifier_;
}

// Devices are equal when their UDIDs are, even if they are separate objects; hash uses the same
// UDID, so equal devices also hash alike.
bool Device::isEqual(const std::shared_ptr<vnp::objc::Object>& other) const {
  auto device = std::dynamic_pointer_cast<vnp::cs::SimDevice>(other);
  return device && device->UDID() == udid_;
}

std::size_t Device::hash() const { return std::hash<vnp::fnd::UUID>()(udid_); }

// Null unless the device is booted. Each call makes a new client, addressed by the device's
// directory and UDID.
std::shared_ptr<vnp::objc::Object> Device::io() {
  if (state() != static_cast<std::uint64_t>(DeviceState::booted)) return nullptr;
  return std::make_shared<IOClient>(serviceAddress(directory_.path(), udid_.UUIDString(), display::kDisplayService),
                                    description());
}

bool Device::respondsToSelector(std::string_view selector) const {
  // Entries are whole selectors, so "lookup:error:" matches and "lookup" does not. Where a line
  // ends without a comma, the two literals join into one long selector; a comma there would split
  // it into two that match nothing.
  static const std::string_view implemented[] = {"UDID",
                                                 "io",
                                                 "name",
                                                 "state",
                                                 "available",
                                                 "deviceType",
                                                 "runtime",
                                                 "dataPath",
                                                 "deviceSet",
                                                 "notificationManager",
                                                 "isEqual:",
                                                 "hash",
                                                 "bootAsyncWithOptions:completionQueue:completionHandler:",
                                                 "bootStatus",
                                                 "shutdownAsyncWithCompletionQueue:completionHandler:",
                                                 "eraseContentsAndSettingsAsyncWithCompletionQueue:completionHandler:",
                                                 "openURL:error:",
                                                 "lookup:error:",
                                                 "spawnAsyncWithPath:options:terminationQueue:terminationHandler:"
                                                 "completionQueue:completionHandler:",
                                                 "observeDarwinNotification:onQueue:handler:completionHandler:",
                                                 "postDarwinNotification:error:",
                                                 "darwinNotificationSetState:name:error:",
                                                 "setHardwareKeyboardEnabled:keyboardType:error:",
                                                 "setUIInterfaceStyle:error:",
                                                 "currentUIInterfaceStyle",
                                                 "setContentSizeCategory:error:",
                                                 "currentContentSizeCategory",
                                                 "setIncreaseContrastEnabled:error:",
                                                 "currentIncreaseContrastMode",
                                                 "setLocationWithLatitude:andLongitude:error:",
                                                 "addMedia:error:",
                                                 "isAvailableWithError:",
                                                 "stateString",
                                                 "installApplication:withOptions:error:",
                                                 "uninstallApplication:withOptions:error:",
                                                 "installedAppsWithError:",
                                                 "propertiesOfApplication:error:",
                                                 "applicationIsInstalled:type:error:",
                                                 "terminateApplicationWithID:error:",
                                                 "launchApplicationAsyncWithID:options:completionQueue:"
                                                 "completionHandler:",
                                                 "sendPushNotificationForBundleID:jsonPayload:error:",
                                                 "setPrivacyAccessForService:bundleID:granted:error:",
                                                 "resetPrivacyAccessForService:bundleID:error:",
                                                 "registerNotificationHandlerOnQueue:handler:",
                                                 "unregisterNotificationHandler:error:"};
  for (auto name : implemented) {
    if (name == selector) return true;
  }
  return false;
}

std::string Device::description() const {
  const auto current = record();
  // The state is asked for separately from the record, so that a dead runtime shows as Shutdown
  // and not as the recorded Booted.
  return current.name + " (" + udid_.UUIDString() + ") (" + stateName(state()) + ")";
}

void Device::bootAsyncWithOptions(const vnp::cf::Dict& options, vnp::dispatch::Queue completionQueue,
                                  vnp::cs::Completion completion) {
  // The thread is detached, so this reference is what keeps the device alive until the completion
  // is queued. The device must already be owned by a shared_ptr.
  auto self = std::static_pointer_cast<Device>(shared_from_this());
  // Booting waits for the runtime for as long as it takes; that wait gets a thread of its own.
  std::thread([self, options, completionQueue, completion = std::move(completion)]() mutable {
    vnp::fnd::ErrorRef error;
    self->boot(options, &error);
    complete(completionQueue, std::move(completion), error);
  }).detach();
}

// Blocks until the runtime says it booted, ended or ran out of time. The error pointer must not be
// null: it is written without a test. The first line also clears it, so a null error at the end
// means success.
void Device::boot(const vnp::cf::Dict& options, vnp::fnd::ErrorRef* error) {
  if ((*error = unusableError())) return;
  // The runtime outlives this process unless the options say otherwise; a value that is not a
  // boolean is ignored. When false, the launch below gets this process's pid to tie the runtime
  // to.
  bool persist = true;
  if (auto it = options.find(vnp::cs::kBootOptionPersist); it != options.end() && it->second.get<bool>()) {
    persist = *it->second.get<bool>();
  }
  vnp::cf::Dict environment;
  if (auto it = options.find(vnp::cs::kBootOptionEnvironment); it != options.end() && it->second.get<vnp::cf::Dict>()) {
    environment = *it->second.get<vnp::cf::Dict>();
  }

  const std::string executable = runtimeExecutablePath();
  // Tested before a lock is taken or a file changed, so a missing runtime program leaves the
  // device as it was.
  if (::access(executable.c_str(), X_OK) != 0) {
    *error = makeErrnoError("The device runtime " + executable + " cannot be run", errno);
    return;
  }
  // Held from reading the record until the runtime is started and its pid written, so that two
  // boots cannot both find the device shut down.
  auto deviceLock = directory_.lock(error);
  if (!deviceLock) return;
  auto record = directory_.read(error);
  if (!record) return;
  // A running state without a runtime is a crash's leftover: the device is shut down in truth.
  const bool deadRuntime = isRunningState(record->state) && !directory_.isRuntimeAlive();
  if (record->state != static_cast<std::uint64_t>(DeviceState::shutdown) && !deadRuntime) {
    *error = incorrectState("boot device", record->state);
    return;
  }
  // Taken here and handed to the runtime, so the lock is never free while the state says
  // running. Another process's momentary probe, or a runtime that has written Shutdown and is
  // about to exit, holds it only briefly.
  std::optional<FileLock> runtimeLock;
  vnp::posix::FileFailure lockFailure;
  // Only EWOULDBLOCK, a lock held elsewhere, is worth another try. Other failures end the wait as
  // success does, so the result of within says nothing and runtimeLock is tested below.
  within(kRuntimeLockPatience, [&] {
    runtimeLock = FileLock::acquire(directory_.runtimeLockPath(), FileLock::Mode::exclusive, false, &lockFailure);
    return runtimeLock.has_value() || lockFailure.errorNumber != EWOULDBLOCK;
  });
  if (!runtimeLock && lockFailure.errorNumber == EWOULDBLOCK && !isRunningState(record->state)) {
    // The record says shut down, so the holder is no runtime of this device's boots.
    *error = makeError("The device " + udid_.UUIDString() + " cannot boot: its runtime lock " +
                       directory_.runtimeLockPath() + " is held by another process that is not its runtime");
    return;
  }
  // EWOULDBLOCK gets here only with a running state on record: the runtime looked dead above, but
  // the lock has been taken since, so the device is reported as booted.
  if (!runtimeLock) {
    *error = lockFailure.errorNumber == EWOULDBLOCK
                 ? incorrectState("boot device", static_cast<std::uint64_t>(DeviceState::booted))
                 : makeFileError(
                       "Could not lock the runtime of " + udid_.UUIDString() + " at " + directory_.runtimeLockPath(),
                       lockFailure);
    return;
  }

  // Leftovers of the last boot would mislead others: shutdown tries the pid in runtime.pid first,
  // and bootStatus would report the old boot's progress. Files that do not exist are no failure.
  std::error_code ignored;
  std::filesystem::remove(directory_.runtimePidPath(), ignored);
  std::filesystem::remove(directory_.bootStatusPath(), ignored);
  // Written before the record changes, so a failure here leaves the device recorded as it was.
  if (!vnp::fnd::writePropertyListToFile(
          vnp::cf::Dict{{vnp::cs::kBootOptionPersist, persist}, {vnp::cs::kBootOptionEnvironment, environment}},
          directory_.bootOptionsPath(), vnp::fnd::PropertyListFormat::xml, error, kOwnerOnly)) {
    return;
  }
  // Gives this boot a number of its own. controlChannel compares it to tell a connection to an
  // earlier boot from one to this boot.
  ++record->bootNonce;
  record->setState(DeviceState::booting);
  if (!directory_.write(*record, error)) return;

  std::optional<vnp::posix::Pipe> ready = vnp::posix::makePipe();
  // From here on the record on disk says Booting, so the failures before the runtime starts have
  // to put Shutdown back.
  if (!ready) {
    *error = makeErrnoError("Could not make the readiness pipe", errno);
    record->setState(DeviceState::shutdown);
    directory_.write(*record);
    return;
  }
  RuntimeLaunch launch{.executable = executable,
                       .deviceDirectory = directory_.path(),
                       .lockFd = runtimeLock->fd(),
                       .readyFd = ready->writeEnd.get(),
                       .tieTo = persist ? std::nullopt : std::optional<pid_t>(::getpid()),
                       .logPath = directory_.path() + "/runtime.log"};
  auto pid = launchRuntime(launch, error);
  // The runtime must be left as the writer. While this process kept its own write end open, the
  // pipe could not report its end, and a runtime that died silently would cost the full 120
  // seconds.
  ready->writeEnd.reset();
  if (!pid) {
    record->setState(DeviceState::shutdown);
    directory_.write(*record);
    return;
  }
  directory_.writeRuntimePid(*pid);
  // The runtime holds its own copy of the lock from here on.
  runtimeLock.reset();
  // Released before the wait, which can last two minutes, so that others who need the device lock
  // are not held up by it.
  deviceLock.reset();

  // True also when the pipe is closed without a word; the read then gives 0 bytes and the boot
  // counts as failed.
  const bool answered = waitReadable(ready->readEnd.get(), kBootLimit);
  // 'R' once booted; 'F' and the reason when the runtime ends before.
  char said[512];
  const ssize_t count = answered ? ::read(ready->readEnd.get(), said, sizeof said) : -1;
  if (count >= 1 && said[0] == 'R') return;
  // For "Fno display" the count is 11, and the 10 bytes after the F give the reason ": no
  // display". The length is passed because read does not terminate the text.
  const std::string reason = count > 1 && said[0] == 'F' ? ": " + std::string(said + 1, count - 1) : "";
  if (!answered) {
    // A runtime that stayed silent may still be running; it is killed so that it cannot finish
    // booting after failure was reported.
    if (auto runtime = vnp::darwin::ProcessHandle::open(*pid)) {
      runtime->sendSignal(SIGKILL);
      waitReadable(runtime->exitDescriptor(), kKillGrace);
    }
  }
  // settleDeadRuntime changes the record only once the runtime lock is free, which may come
  // slightly after the runtime's last word.
  within(kRuntimeLockPatience, [&] { return !directory_.isRuntimeAlive(); });
  settleDeadRuntime();
  *error = makeError(answered ? "The device runtime ended before the device booted" + reason + "; see " + launch.logPath
                              : "The device runtime did not boot the device in time; see " + launch.logPath);
}

// Null when the device is neither booting nor booted, and also while the status file is absent or
// cannot be parsed, as early in a boot.
std::shared_ptr<vnp::cs::SimDeviceBootInfo> Device::bootStatus() const {
  const auto current = state();
  if (current != static_cast<std::uint64_t>(DeviceState::booting) &&
      current != static_cast<std::uint64_t>(DeviceState::booted)) {
    return nullptr;
  }
  auto value = vnp::fnd::propertyListWithContentsOfFile(directory_.bootStatusPath());
  auto status = value ? BootStatus::fromPropertyList(*value) : std::nullopt;
  if (!status) return nullptr;
  return std::make_shared<BootInfo>(*status);
}

void Device::shutdownAsyncWithCompletionQueue(vnp::dispatch::Queue completionQueue, vnp::cs::Completion completion) {
  auto self = std::static_pointer_cast<Device>(shared_from_this());
  std::thread([self, completionQueue, completion = std::move(completion)]() mutable {
    vnp::fnd::ErrorRef error;
    self->shutdown(&error);
    complete(completionQueue, std::move(completion), error);
  }).detach();
}

// Ends the runtime and returns once its lock is free and the record settled. Like boot, it needs a
// non-null error pointer.
void Device::shutdown(vnp::fnd::ErrorRef* error) {
  // A damaged record matters only when nothing runs; a live runtime can be stopped without it.
  if (!directory_.isRuntimeAlive() && (*error = unusableError())) return;
  if (!directory_.isRuntimeAlive()) {
    *error = incorrectState("shutdown device", settleDeadRuntime());
    return;
  }
  // Only the process that provably is this device's runtime is signalled. A boot in another
  // process writes runtime.pid just after starting the runtime; one that died first wrote none.
  const auto resolvedExecutable = realPath(runtimeExecutablePath());
  const std::string executable = resolvedExecutable.value_or("");
  struct stat lock {};
  std::shared_ptr<vnp::darwin::ProcessHandle> runtime;
  // Without the resolved program path and the lock's inode no process can be identified; runtime
  // then stays null and nothing is signalled.
  if (resolvedExecutable && ::stat(directory_.runtimeLockPath().c_str(), &lock) == 0) {
    std::optional<pid_t> pid;
    // Waits up to 2 seconds for a pid that fits, as a boot elsewhere may be about to write it.
    // After that the whole of /proc is searched.
    within(kRuntimeLockPatience, [&] {
      pid = directory_.runtimePid();
      return pid && isRuntimeOf(*pid, executable, lock);
    });
    if (!pid || !isRuntimeOf(*pid, executable, lock)) pid = findRuntime(executable, lock);
    // Looked at again with the process pinned, so the pid can no longer name another process.
    if (pid) runtime = vnp::darwin::ProcessHandle::open(*pid);
    if (runtime && !isRuntimeOf(*pid, executable, lock)) runtime.reset();
  }
  // The lock is looked at once more, since the runtime may have ended by itself during the search.
  if (runtime && directory_.isRuntimeAlive()) {
    runtime->sendSignal(SIGTERM);
    // SIGTERM gets 10 seconds to work, SIGKILL another 5. Whether the process really ended is
    // judged by the lock below.
    if (!waitReadable(runtime->exitDescriptor(), kShutdownGrace)) {
      runtime->sendSignal(SIGKILL);
      waitReadable(runtime->exitDescriptor(), kKillGrace);
    }
  }
  // Something holds the lock but could not be shown to be the runtime, so it is reported and left
  // alone.
  if (directory_.isRuntimeAlive() && !runtime) {
    *error = makeError("The runtime lock " + directory_.runtimeLockPath() + " of " + udid_.UUIDString() +
                       " is held by a process that is not its runtime; nothing was signalled");
    return;
  }
  if (!within(kShutdownGrace, [&] { return !directory_.isRuntimeAlive(); })) {
    *error = makeError("The runtime of " + udid_.UUIDString() + " did not end");
    return;
  }
  settleDeadRuntime();
}

void Device::eraseContentsAndSettingsAsyncWithCompletionQueue(vnp::dispatch::Queue completionQueue,
                                                              vnp::cs::Completion completion) {
  auto self = std::static_pointer_cast<Device>(shared_from_this());
  // The set is held weakly and may be gone; its work queue is needed to run the erase, so the
  // completion gets an error instead.
  auto set = set_.lock();
  if (!set) {
    complete(completionQueue, std::move(completion), makeError("The device's set is gone"));
    return;
  }
  set->work_.async([self, completionQueue, completion = std::move(completion)]() mutable {
    // Each step runs only if the one before succeeded, and error keeps the first failure. The
    // device lock lives to the end of the block, so no boot can start while data is being erased.
    vnp::fnd::ErrorRef error = self->unusableError();
    auto deviceLock = error ? std::nullopt : self->directory_.lock(&error);
    auto record = deviceLock ? self->directory_.read(&error) : std::nullopt;
    if (record) {
      // The recorded state alone is not enough: a runtime that has written Shutdown may still hold
      // its lock while it exits.
      const bool erasable = (record->state == static_cast<std::uint64_t>(DeviceState::shutdown) ||
                             record->state == static_cast<std::uint64_t>(DeviceState::creating)) &&
                            !self->directory_.isRuntimeAlive();
      if (!erasable) {
        error = incorrectState("erase contents and settings", record->state);
      } else if (self->directory_.eraseData(&error) &&
                 record->state != static_cast<std::uint64_t>(DeviceState::shutdown)) {
        // A device stuck while being made is whole again once erased.
        record->setState(DeviceState::shutdown);
        self->directory_.write(*record, &error);
      }
    }
    complete(completionQueue, std::move(completion), error);
  });
}

// Fails for every URL without contacting the runtime.
bool Device::openURL(const std::string& url, vnp::fnd::ErrorRef* error) {
  if (error) *error = makeError("Unable to open " + url + ": the device runtime opens no URLs");
  return false;
}

}  // namespace vnsim::coresimulator

namespace vnsim::coresimulator {

// Gives the connection for the current boot, or null and an error when the device is not booted.
// The action is worded to fit the error, as in "Unable to look up X in current state: Shutdown".
std::shared_ptr<ControlChannel> Device::controlChannel(const std::string& action, vnp::fnd::ErrorRef* error) const {
  const auto current = state();
  if (current != static_cast<std::uint64_t>(DeviceState::booted)) {
    if (error) *error = incorrectState(action, current);
    return nullptr;
  }
  const auto boot = record().bootNonce;
  // Guards the cached channel and its boot number, which have to change together. The lock is not
  // held during a request; the caller's shared pointer keeps the channel alive if another thread
  // replaces it.
  vnbase::MutexLock guard(controlMutex_);
  // A channel opened for boot 4 is replaced when the record says 5, even if its closing has not
  // been noticed yet; a closed one is replaced within the same boot too.
  if (!control_ || controlBoot_ != boot || !control_->usable()) {
    control_ = std::make_shared<ControlChannel>(
        serviceAddress(directory_.path(), udid_.UUIDString(), control::kControlService));
    controlBoot_ = boot;
  }
  return control_;
}

// Asks the runtime for the service's address and turns it into a port name. Every failure gives
// kPortNull, whether the device is not booted, the request fails, the runtime refuses or the reply
// has no address.
vnp::mach::port_t Device::lookup(const std::string& service, vnp::fnd::ErrorRef* error) {
  // A local error, because the caller's pointer may be null; finish copies the reason out only
  // when there is somewhere to put it.
  vnp::fnd::ErrorRef failure;
  auto finish = [&](vnp::fnd::ErrorRef reason) {
    if (error) *error = std::move(reason);
    return vnp::mach::kPortNull;
  };
  auto channel = controlChannel("look up " + service, &failure);
  if (!channel) return finish(failure);
  auto request = control::makeRequest(control::kLookupCommand);
  request->set(control::kServiceKey, vnp::xpc::String::create(service));
  auto reply = channel->request(request, &failure);
  if (!reply) return finish(failure);
  // A reply that arrived can still be a refusal, so it is checked for an error before the address
  // is read.
  if (auto refused = control::errorOf(*reply)) return finish(refused);
  auto address = reply->getString(control::kAddressKey);
  if (!address) return finish(makeError("The device runtime gave no address for " + service));
  return vnp::mach::nameForAddress(*address);
}

}  // namespace vnsim::coresimulator
