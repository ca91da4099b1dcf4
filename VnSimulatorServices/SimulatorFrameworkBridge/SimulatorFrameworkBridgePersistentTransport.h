// The persistent road to a simulator's guest: finding a guest already serving the simulator's
// shared socket and adopting it after a ping, or starting one (shared, or private when the shared
// one is busy).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeServiceScope.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class Simulator;

class SimulatorFrameworkBridgePersistentTransport {
 public:
  static constexpr double existingSocketConnectSeconds = 0.25;
  static constexpr double spawnedGuestConnectSeconds = 10;
  static constexpr timeval pingWindow{0, 250'000};
  static constexpr std::int64_t idleTimeoutSeconds = 300;
  // How long a guest whose connection failed gets to end after SIGTERM before SIGKILL.
  static constexpr double abandonedGuestGraceSeconds = 1;

  // What probing a socket path found.
  struct RunningBridge {
    // A guest accepted and answered a ping; the descriptor's receive window is back at 30 s.
    struct Adopted {
      vnp::posix::Descriptor fileDescriptor;
    };
    // Nothing at the path, or nothing accepting there.
    struct Absent {};
    // A guest accepted but did not answer a ping well in time; the descriptor is closed.
    struct Busy {};
    using Case = std::variant<Adopted, Absent, Busy>;
    Case value;
  };

  using OwnershipOfStartedGuest = std::function<BridgeGuestOwnership(RunningSubprocess)>;

  // A connected guest for the simulator and scope. Fails with WeakTargetError when the simulator
  // is gone, AXBridgeError::bridgeUnavailable without a guest program, the socket directory's
  // error, the launcher's error, or the connect failure of a guest just started.
  static Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> establish(std::weak_ptr<Simulator> simulator,
                                                                             BridgeServiceScope scope);
  static Task<RunningBridge> runningBridge(std::string path);
  // Blocking: pings over the descriptor.
  static RunningBridge probe(vnp::posix::Descriptor fileDescriptor);
  static std::vector<std::string> serveArguments(const std::string& socketPath, BridgeServiceScope scope,
                                                 std::int64_t idleTimeoutSeconds);
  // Starts the guest in serve mode inside the simulator and connects to it; a guest whose
  // connection fails is ended and reaped before the failure is raised.
  static Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> spawn(std::shared_ptr<Simulator> simulator,
                                                                         std::string helperPath, std::string socketPath,
                                                                         BridgeServiceScope scope,
                                                                         OwnershipOfStartedGuest ownership);
};

}  // namespace vn
