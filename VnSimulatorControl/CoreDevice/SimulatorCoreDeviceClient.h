// The CoreDevice client of one simulator: builds request envelopes, opens one session per action,
// and keeps the CoreDevice version and the motion capabilities once read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceRequest.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceSession.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceVersion.h"
#include "VnSimulatorControl/CoreDevice/MotionCapabilities.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnector.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/UUID.h"

namespace vn {

class Simulator;

class SimulatorCoreDeviceClient : public std::enable_shared_from_this<SimulatorCoreDeviceClient> {
 public:
  using ReadVersion = std::function<CoreDeviceVersion()>;
  static constexpr double kSessionTimeout = 5;

  // `readVersion` defaults to the installed CoreDevice version.
  static std::shared_ptr<SimulatorCoreDeviceClient> create(std::string deviceID, SimulatorXPCConnector connector,
                                                           ReadVersion readVersion = CoreDeviceVersion::installed);

  const std::string& deviceID() const { return deviceID_; }
  const vnp::dispatch::Queue& queue() const { return queue_; }

  // Read once, under the lock, and kept; a failed read is not kept.
  CoreDeviceVersion version();

  // The encoded envelope of an action, with a fresh invocation identifier.
  template <class Input>
  vnp::xpc::ObjectRef request(const std::string& action, const Input& input) {
    CoreDeviceRequest<Input> envelope{action, deviceID_, version(), input, vnp::fnd::UUID().UUIDString()};
    return XPCEncoder().encode(envelope);
  }

  // A session over a new connection to the feature's service, on the client's queue.
  template <class T>
  std::shared_ptr<CoreDeviceSession<T>> session(const std::string& service) {
    auto connection = SimulatorCoreDevice::connect(connector_, service);
    return CoreDeviceSession<T>::create(SimulatorXPCChannel::create(connection, queue_), kSessionTimeout);
  }

  // Builds the envelope (reading the version) before connecting, then reads the action's output.
  template <class Output, class Input>
  Task<Output> perform(std::string action, std::string service, Input input) {
    return performOn<Output, Input>(shared_from_this(), std::move(action), std::move(service), std::move(input));
  }

  Task<MotionCapabilities> motionCapabilities() { return motionCapabilitiesOf(shared_from_this()); }

  struct Token;
  SimulatorCoreDeviceClient(const Token&, std::string deviceID, SimulatorXPCConnector connector,
                            ReadVersion readVersion);

 private:
  template <class Output, class Input>
  static Task<Output> performOn(std::shared_ptr<SimulatorCoreDeviceClient> self, std::string action,
                                std::string service, Input input) {
    auto message = self->request(action, input);
    auto reader = self->session<Output>(service);
    co_return co_await reader->read(message, [](const vnp::xpc::ObjectRef& reply) {
      return SimulatorCoreDevice::decode<CoreDeviceReply::Envelope<Output>>(reply).output;
    });
  }

  static Task<MotionCapabilities> motionCapabilitiesOf(std::shared_ptr<SimulatorCoreDeviceClient> self);

  std::string deviceID_;
  vnp::dispatch::Queue queue_;
  SimulatorXPCConnector connector_;
  ReadVersion readVersion_;
  vnbase::Mutex lock_;
  std::optional<CoreDeviceVersion> cachedVersion_ VN_GUARDED_BY(lock_);
  std::optional<MotionCapabilities> cachedMotionCapabilities_ VN_GUARDED_BY(lock_);
};

// The simulator's CoreDevice client, built on first use and kept in its command cache.
std::shared_ptr<SimulatorCoreDeviceClient> coreDeviceClient(const Simulator& simulator);

}  // namespace vn
