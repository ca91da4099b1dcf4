/*
 * Runs one thread that turns changes on disk into state-change posts. The thread sleeps in poll
 * until inotify reports something, the rescan time comes or the destructor writes to the eventfd.
 * A rescan compares each device's state with the last one recorded. The constructor does the first
 * scan before it starts the thread, and from then on just the thread touches the maps, so they
 * have no lock.
 */
#include "standin/frameworks/CoreSimulator/SetWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "standin/frameworks/CoreSimulator/Device.h"
#include "standin/frameworks/CoreSimulator/DeviceSet.h"

namespace vnsim::coresimulator {

namespace {

constexpr auto kRescanInterval = std::chrono::seconds(1);

}  // namespace

SetWatcher::SetWatcher(std::weak_ptr<DeviceSet> set) : set_(std::move(set)) {
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (auto set = set_.lock(); set && inotify_) {
    setWatch_ = ::inotify_add_watch(inotify_.get(), set->path().c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  }
  rescan(false);
  thread_ = std::thread([this] { run(); });
}

SetWatcher::~SetWatcher() {
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void SetWatcher::run() {
  auto nextRescan = std::chrono::steady_clock::now() + kRescanInterval;
  for (;;) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextRescan - std::chrono::steady_clock::now());
    struct pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    // Without inotify just the eventfd is polled and the timer does all the work. A deadline
    // already past is clamped to 0, because a negative timeout would make poll wait without end.
    const int ready = ::poll(fds, inotify_ ? 2 : 1, static_cast<int>(std::max<long>(0, wait.count())));
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
    bool changed = false;
    if (inotify_ && (fds[1].revents & POLLIN)) {
      // Which file changed does not matter: any event means "look again", and looking is cheap.
      alignas(struct inotify_event) char buffer[8192];
      while (::read(inotify_.get(), buffer, sizeof buffer) > 0) changed = true;
    }
    if (changed || std::chrono::steady_clock::now() >= nextRescan) {
      rescan(true);
      nextRescan = std::chrono::steady_clock::now() + kRescanInterval;
    }
  }
}

void SetWatcher::rescan(bool post) {
  auto set = set_.lock();
  if (!set) return;
  const auto devices = set->scan();
  for (auto it = deviceWatches_.begin(); it != deviceWatches_.end();) {
    if (devices.contains(it->first)) {
      ++it;
    } else {
      // The kernel dropped the watch with the folder; its number may already be reused.
      knownStates_.erase(it->first);
      it = deviceWatches_.erase(it);
    }
  }
  for (const auto& [udid, device] : devices) {
    // The watch goes in before the state is read, so a plist replaced in between raises an event
    // and is seen on the next pass.
    if (!deviceWatches_.contains(udid) && inotify_) {
      deviceWatches_[udid] = ::inotify_add_watch(inotify_.get(), device->directory().path().c_str(),
                                                 IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR);
    }
    const std::uint64_t state = device->state();
    auto known = knownStates_.find(udid);
    const bool isNew = known == knownStates_.end();
    if (!isNew && known->second == state) continue;
    knownStates_[udid] = state;
    // A device seen for the first time is recorded but not posted. One recorded as 1 and now 3 is
    // posted once, with 3; states it passed through between two scans are not.
    if (post && !isNew) set->postStateChange(device, state);
  }
}

}  // namespace vnsim::coresimulator
