// The persistent road to a simulator's guest: finding a guest already serving the simulator's
// shared socket and adopting it after a ping, or starting one (shared, or private when the shared
// one is busy); then requests over one cached connection, dropped whenever it fails and after
// every request to the shared guest, with read-only requests repeated once on a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Async/Actor.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeTransport.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeGuestSettings.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeServiceScope.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeOneshotTransport.h"
#include "vnp/fnd/UUID.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class Simulator;

// Made only through frameworkBridgeTransport(), one per simulator and scope.
class SimulatorFrameworkBridgePersistentTransport final : public AXBridgeStreamingTransport, public Actor {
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

  explicit SimulatorFrameworkBridgePersistentTransport(std::shared_ptr<BridgeConnector> connector);

  using AXBridgeTransport::send;
  Task<AXBridgeReply> send(BridgeAXRequest request) override;
  // Every wait for the reply's bytes is bounded by the window, past which the request fails with
  // guestNotAnswering and is not repeated.
  Task<AXBridgeReply> send(BridgeAXRequest request, double receiveTimeout) override;
  // The answers on a private guest of the stream's own; a result without an accessibility answer
  // ends the stream with guestFailure.
  Task<BufferedStream<BridgeAXAnswer>> stream(BridgeAXRequest request) override;
  // One request and its reply (with the reply frame's size); a request that may be repeated is
  // tried once more after any failure but a time-out or cancellation.
  Task<BridgeExchange> exchange(BridgeRequest request, std::optional<double> receiveTimeout = std::nullopt);

  // A connected guest for the simulator and scope. Fails with WeakTargetError when the simulator
  // is gone, AXBridgeError::bridgeUnavailable without a guest program, the socket directory's
  // error, the launcher's error, or the connect failure of a guest just started.
  static Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> establish(std::weak_ptr<Simulator> simulator,
                                                                             BridgeServiceScope scope,
                                                                             BridgeGuestSettings settings = {});
  static Task<RunningBridge> runningBridge(std::string path, std::shared_ptr<const Clock> clock = continuousClock());
  // Blocking: pings over the descriptor.
  static RunningBridge probe(vnp::posix::Descriptor fileDescriptor);
  static std::vector<std::string> serveArguments(const std::string& socketPath, BridgeServiceScope scope,
                                                 std::int64_t idleTimeoutSeconds);
  // Starts the guest in serve mode inside the simulator and connects to it; a guest whose
  // connection fails is ended and reaped before the failure is raised.
  static Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> spawn(std::shared_ptr<Simulator> simulator,
                                                                         std::string helperPath, std::string socketPath,
                                                                         BridgeServiceScope scope,
                                                                         OwnershipOfStartedGuest ownership,
                                                                         std::shared_ptr<const Clock> clock);

 private:
  using Self = std::shared_ptr<SimulatorFrameworkBridgePersistentTransport>;
  struct HeldConnection {
    vnp::fnd::UUID generation;
    std::shared_ptr<BridgeConnection> connection;
  };

  Self self();
  static Task<AXBridgeReply> reply(Self self, BridgeAXRequest request, std::optional<double> receiveTimeout);
  static Task<BridgeExchange> exchange(Self self, BridgeRequest request, std::optional<double> receiveTimeout);
  static Task<BridgeExchange> roundTrip(Self self, BridgeRequest request, std::optional<double> receiveTimeout);
  static Task<HeldConnection> connection(Self self);
  // Forgets the connection task of that generation; a newer one stays.
  void drop(const vnp::fnd::UUID& generation);

  const std::shared_ptr<BridgeConnector> connector_;
  std::optional<TaskHandle<std::shared_ptr<BridgeConnection>>> connectionTask_;
  vnp::fnd::UUID connectionGeneration_;
};

}  // namespace vn
