/*
 * Boots a simulated device, keeps it running on an asio loop and takes it down again. run() calls
 * start(), which checks the runtime lock, arms the watchers and brings up the services; a timer
 * then leads to finishBoot() and the timed boot statuses. Signals, loss of the device folder, the
 * end of the tied process and boot failures after the lock check lead to shutDown(). That ends the
 * in-simulator processes first, and finishShutDown() then stops the services and lets the loop run
 * out of work.
 */
#include "standin/runtime/boot/DeviceRuntime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "standin/common/ControlProtocol.h"
#include "standin/common/DeviceTypeProfile.h"
#include "standin/common/DisplayProtocol.h"
#include "standin/common/IndigoLayout.h"
#include "standin/common/RuntimeProfile.h"
#include "standin/common/ServiceAddress.h"
#include "standin/runtime/BootstrapService.h"
#include "standin/runtime/ControlService.h"
#include "standin/runtime/CrashReportWriter.h"
#include "standin/runtime/LaunchdService.h"
#include "standin/runtime/NotifyService.h"
#include "standin/runtime/TestControlService.h"
#include "standin/runtime/boot/CoreDeviceServices.h"
#include "standin/runtime/display/DisplayService.h"
#include "standin/runtime/display/DisplayTestControl.h"
#include "standin/runtime/display/ScreenTestControl.h"
#include "standin/runtime/input/IndigoService.h"
#include "standin/runtime/input/InputTestControl.h"
#include "standin/runtime/input/PurplePort.h"
#include "vnp/fnd/PropertyList.h"

namespace vnsim::runtime {

namespace {

using namespace std::chrono_literals;

// The boot status sequence after Booted: each status and when it is reached.
struct BootStep {
  // The time counts from the start of the sequence, not from the previous step.
  std::uint32_t status;
  std::chrono::milliseconds at;
};
// How often the device folder's identity is checked: a child working inside the folder keeps it
// from being freed, and so keeps the watch's deletion event from ever coming.
constexpr auto kFolderCheckInterval = 500ms;

// Times must not decrease, because advanceBootStatus() waits for the difference between
// neighbours: from status 1 to status 4 that is 200 - 100 = 100 ms. The first entry is written
// without a wait, so its time has to be 0.
constexpr BootStep kBootSequence[] = {
    {0, 0ms},
    {1, 100ms},
    {4, 200ms},
    {BootStatus::kFinished, 300ms},
};

// Accepts a text only if all of it is a decimal number that fits a long: "12" gives 12 and "-3"
// gives -3, while "12ms", "+5", " 5" and an overflowing number give nothing.
std::optional<long> numberIn(const std::string& text) {
  long value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Several members take their paths from device_, and device_ takes its value from options_.
// Members are initialised in the order the class declares them, so options_ and device_ must be
// declared before the members that use them.
DeviceRuntime::DeviceRuntime(asio::io_context& io, RuntimeOptions options)
    : io_(io),
      options_(std::move(options)),
      device_(options_.device),
      signals_(io, SIGTERM, SIGINT, SIGHUP),
      directoryEvents_(io),
      folderCheck_(io),
      tiedProcess_(io),
      bootTimer_(io),
      readyFd_(options_.readyFd.value_or(-1)),
      processes_(io, device_.dataPath()),
      location_(device_.dataPath() + "/var/log/system.log"),
      media_(device_.dataPath(), device_.dataPath() + "/var/log/system.log"),
      guestStores_(device_.dataPath(),
                   [this](std::string selector, std::vector<std::string> arguments, std::string result) {
                     settings_.record(std::move(selector), std::move(arguments), std::move(result));
                   }) {}

void DeviceRuntime::log(const std::string& message) const {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s vnsim-runtime[%d] %s: %s\n", stamp, static_cast<int>(::getpid()),
               std::filesystem::path(device_.path()).filename().c_str(), message.c_str());
  std::fflush(stderr);
}

// The loop returns once no work is left, which is why finishShutDown() has to cancel or close
// everything that is still waiting. A failed start() returns 1 without entering the loop.
int DeviceRuntime::run() {
  if (!start()) return 1;
  io_.run();
  return exitStatus_;
}

// Returns false only when the lock is not held, before anything has been changed. Later failures
// return true with exitStatus_ set to 1 and a shutdown posted, so the device's state, its files
// and the ready pipe go through the normal cleanup.
bool DeviceRuntime::start() {
  // The inherited descriptors go no further: nothing this process starts may keep the device
  // "running" after it ends.
  ::fcntl(options_.lockFd, F_SETFD, FD_CLOEXEC);
  if (readyFd_) ::fcntl(readyFd_.get(), F_SETFD, FD_CLOEXEC);
  // Re-locking a lock this open file already holds succeeds at once; anything else means the
  // caller handed over no lock.
  if (::flock(options_.lockFd, LOCK_EX | LOCK_NB) != 0) {
    log(std::string("the runtime lock is not ours: ") + std::strerror(errno));
    return false;
  }
  bootStatus_.bootStart = BootStatus::now();
  // Read before makeServices(), which hands the idle frame rate to the renderer, and before the
  // boot timer uses the delay.
  knobs_ = readBootKnobs();
  watchSignals();
  watchDeviceDirectory();
  watchTiedProcess();
  log("booting");
  writeBootStatus();
  std::string failure;
  if (!processes_.start(&failure)) {
    log(failure);
    exitStatus_ = 1;
    // Posted rather than called, so the shutdown begins on the loop once start() has returned and
    // run() can still exit with the status set above.
    asio::post(io_, [this] { shutDown("no process group for in-simulator processes"); });
    return true;
  }
  if (!makeServices() || !startServices()) {
    exitStatus_ = 1;
    asio::post(io_, [this] { shutDown("a service did not start"); });
    return true;
  }
  bootTimer_.expires_after(knobs_.delay);
  // A zero delay also passes through the timer, so finishBoot() runs on the loop. The flag is
  // checked besides the error because a handler that was already queued when shutDown() cancelled
  // the timer still arrives without an error.
  bootTimer_.async_wait([this](const std::error_code& error) {
    if (!error && !shuttingDown_) finishBoot();
  });
  return true;
}

// Creates the services and ties them together; none listens until startServices(). The order of
// services_ is the start order, and stopping goes backwards through it.
bool DeviceRuntime::makeServices() {
  vnp::fnd::ErrorRef error;
  auto record = device_.read(&error);
  if (!record) {
    log("cannot read the device: " + (error ? error->description() : std::string("unknown error")));
    return false;
  }
  const std::string udid = record->udid.UUIDString();
  // Before any service listens: its socket sits where no other user can reach it.
  auto folder = ServiceFolder::publish(device_.path());
  if (!folder) {
    bootFailure_ = std::string("cannot publish the names of the device's services: ") + std::strerror(errno);
    log(bootFailure_);
    return false;
  }
  serviceFolder_.emplace(std::move(*folder));
  auto profile = RuntimeProfile::installed(record->runtime);
  if (!profile) {
    log("runtime " + record->runtime + " is not installed: the device vends no services");
    // An empty profile lets the boot go on: the control, display, input and test-control services
    // are still made.
    profile.emplace();
    profile->identifier = record->runtime;
  }
  auto deviceType = DeviceTypeProfile::installed(record->deviceType);
  if (!deviceType) log("device type " + record->deviceType + " is not installed: touches land nowhere");
  const DeviceTypeProfile screens = deviceType.value_or(DeviceTypeProfile{});
  displays_ = std::make_shared<DisplayModel>(
      udid, DisplayModel::MainScreen{screens.mainScreenWidth, screens.mainScreenHeight, screens.mainScreenScale},
      screens.hasTouchscreen(), serviceQueue_);
  input_.displays = displays_;
  // The input state reports the orientation the display model holds.
  displays_->addObserver([this] { input_.state.setDeviceOrientation(orientationText(displays_->orientation())); });
  // Target 0 is the main display; any other names the display whose touchscreen service id has
  // it as its low byte.
  input_.panelFor = [displays = displays_](std::uint64_t target) -> std::optional<InputPanel> {
    // The first display that matches decides. A touchscreen service id of 0x102 has the low byte 2
    // and answers target 2; a target above 255 matches no low byte and gets no panel.
    for (const auto& display : displays->snapshot().displays) {
      const bool named = target == 0 ? display.index == 0
                                     : display.touchscreenServiceID && (*display.touchscreenServiceID & 0xFF) == target;
      if (!named) continue;
      // A panel without a positive size is withheld, so users of the result can count on both
      // dimensions being above zero.
      if (display.widthPixels <= 0 || display.heightPixels <= 0) return std::nullopt;
      return InputPanel{display.identity, static_cast<double>(display.widthPixels),
                        static_cast<double>(display.heightPixels)};
    }
    return std::nullopt;
  };
  // Captures copies, so it does not depend on the locals of makeServices() if a service keeps it.
  auto address = [directory = device_.path(), udid](const std::string& service) {
    return serviceAddress(directory, udid, service);
  };
  services_.push_back(std::make_unique<CoreDeviceServices>(*profile, udid, address, serviceQueue_, directory_,
                                                           serviceKnobs_, input_, displays_));
  auto notify = std::make_unique<NotifyService>(address(control::kNotifyService), serviceQueue_);
  // Refers to the service itself, not to the unique_ptr, so it survives the move into services_.
  // The hooks and services given this reference rely on services_ keeping the object.
  auto& centre = *notify;
  services_.push_back(std::move(notify));
  settings_.setPost([&centre](const std::string& name) { centre.post(name); });
  settings_.setNotificationStates(
      [&centre](const std::string& name, std::uint64_t state) { centre.setState(name, state); });
  applications_.emplace(device_.dataPath(), profile->root, device_.dataPath() + "/var/log/system.log", processes_,
                        serviceQueue_);
  services_.push_back(std::make_unique<ControlService>(address(control::kControlService), serviceQueue_, directory_,
                                                       processes_, centre, settings_, location_, media_, serviceKnobs_,
                                                       *applications_, guestStores_));
  auto launchd = std::make_unique<LaunchdService>(address(control::kLaunchdService), serviceQueue_, processes_);
  // A plain pointer to an object that services_ owns from the next line on, so applications_ must
  // not use it after services_ is cleared.
  applications_->setLaunchd(launchd.get());
  services_.push_back(std::move(launchd));
  auto renderer = std::make_shared<DisplayManager>(displays_, &input_.state, record->bootNonce, knobs_.idleFps);
  // Held weakly, so this hook does not keep the renderer alive; a change after the renderer is
  // gone is ignored.
  input_.state.setOnChange([weak = std::weak_ptr<DisplayManager>(renderer)] {
    if (auto manager = weak.lock()) manager->changed();
  });
  // What the guest's settings stream watches.
  auto bootstrap = std::make_unique<BootstrapService>(
      address(control::kBootstrapService), serviceQueue_, accessibilitySettings_, displays_,
      [this] {
        // Three of the values come from the accessibility toggles, while contrast comes from
        // settings_. The keys must match the names accessibilitySettings_ uses, as at() throws for
        // an unknown one.
        auto toggles = accessibilitySettings_.all();
        return std::map<std::string, bool>{{"reduce-motion", toggles.at("reduce-motion")},
                                           {"reduce-transparency", toggles.at("reduce-transparency")},
                                           {"button-shapes", toggles.at("button-shapes")},
                                           {"increase-contrast", settings_.values().increaseContrast}};
      },
      guestStores_);
  // The screen shows the device's settings as they change, and the guest's subscribers hear of them.
  auto showSettings = [this, &subscribers = *bootstrap, weak = std::weak_ptr<DisplayManager>(renderer)] {
    // Subscribers are told first and regardless of the renderer; if that is gone, only the update
    // of the screen is skipped.
    subscribers.settingsChanged();
    auto manager = weak.lock();
    if (!manager) return;
    const auto values = settings_.values();
    const auto toggles = accessibilitySettings_.all();
    DisplayManager::Settings shown;
    // Interface style 2 is shown as dark; any other value leaves the flag false.
    shown.dark = values.interfaceStyle == 2;
    shown.hardwareKeyboard = values.hardwareKeyboard;
    shown.contentSize = static_cast<std::uint32_t>(values.contentSize);
    shown.increaseContrast = values.increaseContrast;
    shown.reduceMotion = toggles.at("reduce-motion");
    shown.reduceTransparency = toggles.at("reduce-transparency");
    shown.buttonShapes = toggles.at("button-shapes");
    shown.voiceOver = toggles.at("voiceover");
    manager->setSettings(shown);
  };
  // Both sources share the callback because the screen's settings combine them: each change
  // gathers the full set again instead of passing on a single value.
  settings_.setOnChange(showSettings);
  accessibilitySettings_.setOnChange(showSettings);
  // The hooks run on changes, so this first call gives the renderer its starting values.
  showSettings();
  const bool tvOut = !screens.hasTouchscreen();
  services_.push_back(std::make_unique<DisplayService>(address(display::kDisplayService), serviceQueue_, renderer,
                                                       tvOut, profile->newStyleScreens, serviceKnobs_));
  auto testControl =
      std::make_unique<TestControlService>(address(control::kTestControlService), serviceQueue_, serviceKnobs_);
  // All commands are registered before testControl moves into services_, both because the move
  // empties the local pointer and because the command map must be complete before the service
  // starts. For the same reason bootstrap registers its commands before its own move.
  registerInputCommands(*testControl, input_);
  centre.registerCommands(*testControl);
  bootstrap->registerCommands(*testControl);
  services_.push_back(std::move(bootstrap));
  settings_.registerCommands(*testControl);
  location_.registerCommands(*testControl);
  media_.registerCommands(*testControl);
  applications_->registerCommands(*testControl);
  guestStores_.registerCommands(*testControl);
  addDisplayCommands(*testControl, displays_);
  CrashReportWriter crashReports(udid, device_.dataPath());
  crashReports.registerCommands(*testControl);
  processes_.reportCrashesWith(crashReports);
  addScreenCommands(*testControl, renderer);
  services_.push_back(std::move(testControl));
  services_.push_back(
      std::make_unique<PurplePort>(address(PurplePort::kServiceName), serviceQueue_, directory_, input_));
  services_.push_back(
      std::make_unique<IndigoService>(address(indigo::kServiceName), serviceQueue_, directory_, input_));
  return true;
}

// startedServices_ counts the services that are running. If the one at index 3 fails, the count is
// still 3, so stopServices() stops 2, 1 and 0 and leaves the failed one alone.
bool DeviceRuntime::startServices() {
  for (; startedServices_ < services_.size(); ++startedServices_) {
    auto& service = *services_[startedServices_];
    std::string error;
    if (!service.start(&error)) {
      // A /tmp with room for the folder but not for every socket ends the boot here.
      bootFailure_ = "could not start " + service.name() + ": " + error;
      log(bootFailure_);
      stopServices();
      return false;
    }
  }
  return true;
}

// Counts down to 0, so the second call from finishShutDown(), after a failed start has already
// stopped everything, does nothing.
void DeviceRuntime::stopServices() {
  while (startedServices_ > 0) services_[--startedServices_]->stop();
}

// Reads the knobs from the "env" dictionary of the boot options. A missing file, a missing
// dictionary or an unusable value leaves the defaults in place, so a bad knob does not stop the
// boot.
DeviceRuntime::BootKnobs DeviceRuntime::readBootKnobs() const {
  BootKnobs knobs;
  auto options = vnp::fnd::dictionaryWithContentsOfFile(device_.bootOptionsPath());
  if (!options) return knobs;
  auto environment = options->find("env");
  // Points into options, which therefore has to stay alive while the knobs are read.
  const auto* values = environment == options->end() ? nullptr : environment->second.get<vnp::cf::Dict>();
  if (!values) return knobs;
  auto knob = [&](const char* name) -> std::optional<long> {
    auto it = values->find(name);
    // Only values stored as text count; a number stored as a property list integer is treated as
    // absent.
    const auto* text = it == values->end() ? nullptr : it->second.get<std::string>();
    return text ? numberIn(*text) : std::nullopt;
  };
  if (auto delay = knob("VNSIM_BOOT_DELAY_MS"); delay && *delay > 0) knobs.delay = std::chrono::milliseconds(*delay);
  // With 1, the sequence writes status 0, then 1, and schedules no further step.
  if (auto hold = knob("VNSIM_BOOT_HOLD_STATUS")) knobs.holdStatus = static_cast<std::uint32_t>(*hold);
  knobs.finishAtOnce = knob("VNSIM_BOOT_FINISHED") == 1;
  // 0 and 120 are both accepted; -1 or 121 keeps the default rate.
  if (auto fps = knob("VNSIM_IDLE_FPS"); fps && *fps >= 0 && *fps <= 120) knobs.idleFps = static_cast<unsigned>(*fps);
  return knobs;
}

// Runs when the boot delay is over. The Booted state is recorded first, then the waiting process
// is told, and only then does the timed status sequence begin.
void DeviceRuntime::finishBoot() {
  if (knobs_.finishAtOnce) {
    // Written before Booted, so whoever sees the device booted sees the sequence finished.
    bootStatus_.status = BootStatus::kFinished;
    bootStatus_.finishedElapsed = bootStatus_.elapsed();
    writeBootStatus();
  }
  vnp::fnd::ErrorRef error;
  auto record = device_.update(
      [](DeviceRecord& record) {
        record.setState(DeviceState::booted);
        return true;
      },
      &error);
  if (!record) {
    log("could not record the Booted state: " + (error ? error->description() : std::string("unknown error")));
    // readyFd_ is still open here, so finishShutDown() passes the failure on to whoever waits for
    // the boot.
    exitStatus_ = 1;
    shutDown("boot failed");
    return;
  }
  // The "R" follows the recorded state, so its reader can already find the device booted. Closing
  // the descriptor also marks the boot as reported, which keeps finishShutDown() from sending a
  // failure later.
  if (readyFd_) {
    (void)!::write(readyFd_.get(), "R", 1);
    readyFd_.reset();
  }
  log("booted");
  // After finishAtOnce the sequence must not run, since its first step would set the finished
  // status back to 0.
  if (!knobs_.finishAtOnce) advanceBootStatus(0);
}

// Writes the status of one step and schedules the next, so at most one step is pending on
// bootTimer_. The sequence ends at the last step, at the held status or when shutdown begins.
void DeviceRuntime::advanceBootStatus(std::size_t step) {
  if (shuttingDown_ || step >= std::size(kBootSequence)) return;
  bootStatus_.status = kBootSequence[step].status;
  if (bootStatus_.status == BootStatus::kFinished) bootStatus_.finishedElapsed = bootStatus_.elapsed();
  writeBootStatus();
  if (knobs_.holdStatus == bootStatus_.status || step + 1 >= std::size(kBootSequence)) return;
  bootTimer_.expires_after(kBootSequence[step + 1].at - kBootSequence[step].at);
  bootTimer_.async_wait([this, step](const std::error_code& error) {
    if (!error) advanceBootStatus(step + 1);
  });
}

void DeviceRuntime::writeBootStatus() {
  vnp::fnd::writePropertyListToFile(bootStatus_.toPropertyList(), device_.bootStatusPath(),
                                    vnp::fnd::PropertyListFormat::xml);
}

void DeviceRuntime::watchSignals() {
  // Waits for a single signal; SIGTERM is logged as "signal TERM". The set stays registered
  // afterwards, so a second signal during shutdown does not kill the process halfway through the
  // cleanup.
  signals_.async_wait([this](const std::error_code& error, int signal) {
    if (!error) shutDown(std::string("signal ") + ::sigabbrev_np(signal));
  });
}

void DeviceRuntime::watchDeviceDirectory() {
  vnp::posix::Descriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Not held open: a descriptor of the folder would pin it as a child's working directory does.
  struct stat status {};
  if (!watch || ::stat(device_.path().c_str(), &status) != 0 ||
      ::inotify_add_watch(watch.get(), device_.path().c_str(), IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    log(std::string("cannot watch the device directory: ") + std::strerror(errno));
    asio::post(io_, [this] { shutDown("device directory unavailable"); });
    return;
  }
  // Device and inode numbers together identify the folder itself, so a new folder made at the same
  // path is not mistaken for it.
  folderIdentity_ = {status.st_dev, status.st_ino};
  // Ownership moves to directoryEvents_, which closes the descriptor in finishShutDown().
  directoryEvents_.assign(watch.release());
  // Every event of this watch means the folder went away (deleted, moved, or its watch dropped).
  directoryEvents_.async_read_some(asio::buffer(eventBuffer_), [this](const std::error_code& error, std::size_t) {
    // Closing the stream in finishShutDown() ends this read with operation_aborted, which is no
    // sign of a removed folder.
    if (error == asio::error::operation_aborted) return;
    shutDown("device directory removed");
  });
  checkDeviceDirectory();
}

bool DeviceRuntime::deviceDirectoryRemains() const {
  struct stat named {};
  // Only ENOENT and ENOTDIR show that the path no longer leads to the folder. Any other failure,
  // such as a denied access, counts as still there, so a passing error does not shut the device
  // down.
  if (::stat(device_.path().c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == folderIdentity_.first && named.st_ino == folderIdentity_.second;
}

// Each check arms the next one 500 ms later; finding the folder gone or a shutdown under way ends
// the chain.
void DeviceRuntime::checkDeviceDirectory() {
  folderCheck_.expires_after(kFolderCheckInterval);
  folderCheck_.async_wait([this](const std::error_code& error) {
    if (error || shuttingDown_) return;
    if (!deviceDirectoryRemains()) return shutDown("device directory removed");
    checkDeviceDirectory();
  });
}

void DeviceRuntime::watchTiedProcess() {
  if (!options_.tieTo) return;
  // A pidfd stays bound to this process even if its number is reused later. Any failure to open
  // one is treated as the process having ended.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *options_.tieTo, 0));
  if (pidfd < 0) {
    asio::post(io_, [this] { shutDown("the process it was tied to is gone"); });
    return;
  }
  tiedProcess_.assign(pidfd);
  // A pidfd becomes readable when its process terminates, so no data has to be read from it.
  tiedProcess_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    shutDown("the process it was tied to ended");
  });
}

// Only the first call has an effect; later triggers return at the flag, so their reasons are not
// logged.
void DeviceRuntime::shutDown(const std::string& reason) {
  if (shuttingDown_) return;
  shuttingDown_ = true;
  log("shutting down: " + reason);
  // An earlier, more exact cause is kept: a message such as "could not start ..." is not replaced
  // by "a service did not start".
  if (bootFailure_.empty()) bootFailure_ = reason;
  // Remembered for finishShutDown(): once the device is found missing here, nothing is written to
  // its path later, even if something new appears there.
  deviceRemains_ = device_.exists();
  if (deviceRemains_) {
    device_.update([](DeviceRecord& record) {
      record.setState(DeviceState::shuttingDown);
      return true;
    });
  }
  bootTimer_.cancel();
  // In-simulator processes end first, while their callers can still hear how they ended.
  processes_.endAll([this] { finishShutDown(); });
}

void DeviceRuntime::finishShutDown() {
  // Checked again because the folder may vanish while the processes are ending.
  const bool deviceRemains = deviceRemains_ && device_.exists();
  auto setState = [&](DeviceState state) {
    if (!deviceRemains) return;
    device_.update([state](DeviceRecord& record) {
      record.setState(state);
      return true;
    });
  };
  // Stopping the endpoints waits for the service queue, so this method must not run there. The
  // service folder is released only after the services that listen under it have stopped.
  stopServices();
  serviceFolder_.reset();
  std::error_code ignored;
  if (deviceRemains) {
    std::filesystem::remove(device_.bootStatusPath(), ignored);
    std::filesystem::remove(device_.runtimePidPath(), ignored);
  }
  // Recorded after the status and pid files are removed, so whoever sees the Shutdown state no
  // longer finds files of the ended run, provided their removal succeeded.
  setState(DeviceState::shutdown);
  // A boot that never finished: whoever waits for it learns why, then the pipe's end.
  if (readyFd_) {
    // The leading letter tells the outcomes apart: "R" for ready, "F" followed by the reason for a
    // failure, as in "Fboot failed" when the Booted state could not be recorded.
    const std::string failed = "F" + bootFailure_;
    (void)!::write(readyFd_.get(), failed.data(), failed.size());
  }
  readyFd_.reset();
  // From here on the pending waits are ended one by one; any left over would keep io_.run() from
  // returning. Their handlers see an aborted operation and do nothing.
  signals_.cancel();
  bootTimer_.cancel();
  folderCheck_.cancel();
  std::error_code closing;
  directoryEvents_.close(closing);
  tiedProcess_.close(closing);
  log("shut down");
}

}  // namespace vnsim::runtime
