// Sends Purple workspace messages to a simulator: the port is looked up afresh for every message
// and each send waits at most 2 seconds for the port to take it, on a queue of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/HID/SimulatorPurpleHID.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class Simulator;

class SimulatorPurpleHIDTransport : public std::enable_shared_from_this<SimulatorPurpleHIDTransport> {
 public:
  static constexpr std::uint32_t kSendTimeoutMs = 2000;

  SimulatorPurpleHIDTransport(SimulatorPurpleHID purple, const std::shared_ptr<Simulator>& simulator);

  Task<void> sendOrientation(SimulatorHIDDeviceOrientation orientation);
  Task<void> sendLockDevice();

 private:
  // Keeps the transport (and its queue) alive until the send has run.
  static Task<void> send(std::shared_ptr<SimulatorPurpleHIDTransport> self, SimulatorPurpleHID::Message message,
                         std::uint32_t timeoutMs);
  // Runs on the send queue: the weak simulator, the port lookup, the timed send.
  static void sendBlocking(const std::weak_ptr<Simulator>& simulator, SimulatorPurpleHID::Message message,
                           std::uint32_t timeoutMs);

  SimulatorPurpleHID purple_;
  vnp::dispatch::DedicatedQueue sendQueue_;
  std::weak_ptr<Simulator> simulator_;
};

// The simulator's Purple transport, built once and kept in its command cache.
std::shared_ptr<SimulatorPurpleHIDTransport> purpleHID(const std::shared_ptr<Simulator>& simulator);

}  // namespace vn
