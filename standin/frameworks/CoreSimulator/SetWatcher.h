// Follows the devices of one set on disk and posts their state changes: inotify on the set's
// folder (devices come and go) and on each device folder (device.plist replaced), plus a rescan
// every second, which also notices a runtime that died without saying so.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "vnp/fnd/UUID.h"
#include "vnp/posix/Descriptor.h"

namespace vnsim::coresimulator {

class DeviceSet;

class SetWatcher {
 public:
  // Starts the watcher's thread; the current states are taken as known, not posted.
  explicit SetWatcher(std::weak_ptr<DeviceSet> set);
  // Stops the thread and waits for it.
  ~SetWatcher();
  SetWatcher(const SetWatcher&) = delete;
  SetWatcher& operator=(const SetWatcher&) = delete;

 private:
  void run();
  // Re-reads the set: watches new device folders, drops gone ones, posts changed states.
  void rescan(bool post);

  const std::weak_ptr<DeviceSet> set_;
  vnp::posix::Descriptor inotify_;
  vnp::posix::Descriptor wake_;
  int setWatch_ = -1;
  std::map<vnp::fnd::UUID, int> deviceWatches_;
  std::map<vnp::fnd::UUID, std::uint64_t> knownStates_;
  std::thread thread_;
};

}  // namespace vnsim::coresimulator
