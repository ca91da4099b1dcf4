// One booted device: holds its runtime lock, writes its lifecycle states and boot status, and
// ends the device when told to (SIGTERM), when the device's folder disappears or when the
// process it is tied to ends. Everything runs on one asio event loop.
#pragma once

#include <sys/types.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/common/BootStatus.h"
#include "standin/common/DeviceDirectory.h"
#include "standin/common/ServiceAddress.h"
#include "standin/runtime/AccessibilitySettings.h"
#include "standin/runtime/DeviceApplications.h"
#include "standin/runtime/DeviceLocation.h"
#include "standin/runtime/DeviceMedia.h"
#include "standin/runtime/DeviceSettings.h"
#include "standin/runtime/DisplayModel.h"
#include "standin/runtime/GuestStores.h"
#include "standin/runtime/InSimulatorProcesses.h"
#include "standin/runtime/RuntimeOptions.h"
#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceDirectory.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/input/InputDevice.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vnsim::runtime {

class DeviceRuntime {
 public:
  DeviceRuntime(asio::io_context& io, RuntimeOptions options);

  // Boots the device and serves it until it is shut down. Gives the process's exit status.
  int run();

 private:
  // Stand-in knobs of a boot, from the VNSIM_* keys of the boot environment.
  struct BootKnobs {
    // Wait this long before reporting Booted.
    std::chrono::milliseconds delay{0};
    // Stop the boot status sequence at this status.
    std::optional<std::uint32_t> holdStatus;
    // Report the sequence finished as soon as the device is booted.
    bool finishAtOnce = false;
    // Idle renders per second of the screens; 0 renders only on change.
    unsigned idleFps = 10;
  };

  bool start();
  // Makes the services the device's runtime profile calls for; false when the device cannot
  // say what it is.
  bool makeServices();
  // Starts the services; on a failure stops those already started and gives false.
  bool startServices();
  void stopServices();
  BootKnobs readBootKnobs() const;
  void finishBoot();
  void advanceBootStatus(std::size_t step);
  void writeBootStatus();
  void watchSignals();
  void watchDeviceDirectory();
  // Whether the folder still stands at its path: neither removed nor moved nor replaced.
  bool deviceDirectoryRemains() const;
  void checkDeviceDirectory();
  void watchTiedProcess();
  void shutDown(const std::string& reason);
  // The rest of a shutdown, once the in-simulator processes have ended.
  void finishShutDown();
  void log(const std::string& message) const;

  asio::io_context& io_;
  const RuntimeOptions options_;
  const DeviceDirectory device_;
  asio::signal_set signals_;
  asio::posix::stream_descriptor directoryEvents_;
  asio::steady_timer folderCheck_;
  // The device folder's device and inode numbers at boot.
  std::pair<dev_t, ino_t> folderIdentity_{};
  asio::posix::stream_descriptor tiedProcess_;
  asio::steady_timer bootTimer_;
  std::array<char, 4096> eventBuffer_{};
  // Write end of the readiness pipe until the boot is reported (or failed).
  vnp::posix::Descriptor readyFd_;
  BootKnobs knobs_;
  // Where the services handle their peers' messages, one at a time.
  vnp::dispatch::Queue serviceQueue_{"com.quorvel.vnsim.runtime.services"};
  ServiceDirectory directory_;
  ServiceKnobs serviceKnobs_;
  AccessibilitySettings accessibilitySettings_;
  // What the input paths received and changed.
  InputDevice input_{serviceKnobs_};
  InSimulatorProcesses processes_;
  DeviceSettings settings_;
  DeviceLocation location_;
  DeviceMedia media_;
  // Made with the services: it needs the runtime's root.
  std::optional<DeviceApplications> applications_;
  GuestStores guestStores_;
  // The device's displays, shared by the services that report, render and turn them.
  std::shared_ptr<DisplayModel> displays_;
  // Where this boot's services listen; it outlives them.
  std::optional<ServiceFolder> serviceFolder_;
  // What the device offers while it runs, in the order they start.
  std::vector<std::unique_ptr<RuntimeService>> services_;
  std::size_t startedServices_ = 0;
  BootStatus bootStatus_;
  bool shuttingDown_ = false;
  bool deviceRemains_ = true;
  int exitStatus_ = 0;
  // Why a boot that never finished ended, for the process waiting on the readiness pipe.
  std::string bootFailure_;
};

}  // namespace vnsim::runtime
