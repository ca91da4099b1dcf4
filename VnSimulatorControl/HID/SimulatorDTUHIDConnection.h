// One XPC connection to one CoreDevice HID feature service inside a booted simulator (the service
// process is dtuhidd): connected only once a liveness probe is answered, written one-way, and
// flushed by giving what was written a short time to be consumed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/HID/DTUHIDModels.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

struct DTUHIDTiming {
  // The reply window of the liveness probe, in seconds.
  static constexpr double livenessTimeout = 4;
  static constexpr int connectAttempts = 5;
  static constexpr std::chrono::seconds betweenAttempts{4};
  static constexpr std::chrono::milliseconds afterProbe{200};
  static constexpr std::chrono::milliseconds flushPause{80};
};

class SimulatorDTUHIDConnection : public std::enable_shared_from_this<SimulatorDTUHIDConnection> {
 public:
  // Writes the channel wrote since the connection was made, and the part of them a flush gave time.
  struct Generations {
    std::int64_t sent = 0;
    std::int64_t drained = 0;
  };

  // At most five attempts 4 s apart, each one channel and one probe; a simulator still booting is
  // waited for once without counting an attempt. Every pause (between attempts, after the probe,
  // in a flush) is a sleep on the clock. Not booted, not vended and missing sim-to-host
  // symbols fail at once; anything else, after five attempts, as dtuhidUnresponsive. The channel's
  // queue runs on `queueTarget` when one is given, else on the shared pool.
  static Task<std::shared_ptr<SimulatorDTUHIDConnection>> connect(
      SimulatorXPCConnector connector, std::string serviceName, std::shared_ptr<const Clock> clock,
      std::optional<vnp::dispatch::Queue> queueTarget = std::nullopt);
  // Activates the channel with the connection's event handler.
  static std::shared_ptr<SimulatorDTUHIDConnection> create(std::shared_ptr<SimulatorXPCChannel> channel,
                                                           std::string serviceName, std::shared_ptr<const Clock> clock);

  const std::shared_ptr<SimulatorXPCChannel>& channel() const { return channel_; }
  const std::string& serviceName() const { return serviceName_; }
  Generations generations() const;

  // Encodes the message {messageType, isBarrier false, featureIdentifier, payload}, sends it
  // one-way and returns once the channel wrote it, counting it then: the channel's barrier for
  // this message alone. An invalidated channel fails with dtuhidConnectionInvalidated, a message
  // the service left untaken past the send limit with dtuhidWriteWithdrawn; a write that failed
  // is not counted, so no flush pauses for it.
  template <class Payload>
  Task<void> write(const std::string& messageType, const Payload& payload) {
    return send(XPCEncoder().encode(DTUHIDMessage<Payload>{messageType, false, serviceName_, payload}));
  }

  // A barrier key-up of usage 0 sent with reply; any answer within 4 s proves the service alive,
  // then a 0.2 s pause.
  Task<void> confirmLiveness();
  // One 80 ms pause when anything was written since the previous flush; only the pause's
  // cancellation is thrown.
  Task<void> flush();

  struct Token;
  SimulatorDTUHIDConnection(const Token&, std::shared_ptr<SimulatorXPCChannel> channel, std::string serviceName,
                            std::shared_ptr<const Clock> clock);

 private:
  Task<void> send(const vnp::xpc::ObjectRef& message);
  static Task<void> countWhenWritten(std::shared_ptr<SimulatorDTUHIDConnection> self, Task<bool> written);
  static Task<void> confirmLivenessOf(std::shared_ptr<SimulatorDTUHIDConnection> self);
  static Task<void> flushOf(std::shared_ptr<SimulatorDTUHIDConnection> self);
  // What the connection said as it went, empty while it is up or when it said nothing.
  std::string invalidatedBecause() const;

  const std::shared_ptr<SimulatorXPCChannel> channel_;
  const std::string serviceName_;
  const std::shared_ptr<const Clock> clock_;
  mutable vnbase::Mutex lock_;
  Generations generations_ VN_GUARDED_BY(lock_);
  std::string invalidatedBecause_ VN_GUARDED_BY(lock_);
};

}  // namespace vn
