// Owns one legacy HID client of SimulatorKit for a device, sends Indigo messages through it on a
// serial queue and counts the acknowledgements SimulatorKit delivers later, so that a caller can
// wait until every message sent so far was settled.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "vnp/sk/SimDeviceLegacyHIDClient.h"

namespace vn {

class SimulatorIndigoHIDClient : public std::enable_shared_from_this<SimulatorIndigoHIDClient> {
 public:
  // How long acknowledged() waits before it fails with indigoAcknowledgementTimedOut: a completion
  // that never arrives must not hold the simulator's operation lease for ever.
  static constexpr double kAcknowledgementTimeout = 10;

  // Loads SimulatorKit and makes the legacy client for the device.
  static std::shared_ptr<SimulatorIndigoHIDClient> create(const std::shared_ptr<vnp::cs::SimDevice>& device);
  static std::shared_ptr<SimulatorIndigoHIDClient> make(std::shared_ptr<vnp::sk::SimDeviceLegacyHIDClient> client,
                                                        double acknowledgementTimeout = kAcknowledgementTimeout);

  // Hands one message to the legacy client; returns once SimulatorKit took it.
  Task<void> send(Bytes message);
  // Returns when nothing sent is pending; fails with the first delivery error since waiters were
  // last resumed, or with indigoAcknowledgementTimedOut after the time-out.
  Task<void> acknowledged();
  // Drops the legacy client; later sends fail with clientDisposed.
  void dispose();

  struct Token;
  SimulatorIndigoHIDClient(const Token&, std::shared_ptr<vnp::sk::SimDeviceLegacyHIDClient> client,
                           double acknowledgementTimeout);

 private:
  using Self = std::shared_ptr<SimulatorIndigoHIDClient>;
  static Task<void> sendOn(Self self, Bytes message);
  static Task<void> acknowledgedOn(Self self);
  // On the queue.
  void settle(const vnp::fnd::ErrorRef& error);
  void resumeWaiters();

  const vnp::dispatch::Queue queue_;
  const double acknowledgementTimeout_;
  // Touched on the queue only.
  std::shared_ptr<vnp::sk::SimDeviceLegacyHIDClient> client_;
  std::exception_ptr firstDeliveryFailure_;
  std::vector<std::shared_ptr<AsyncEvent<>>> waiters_;
  // Written on the queue; read anywhere for the time-out's text.
  std::atomic<std::int64_t> pending_{0};
};

}  // namespace vn
