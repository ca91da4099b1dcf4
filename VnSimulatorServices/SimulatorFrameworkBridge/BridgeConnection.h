// What the persistent transport needs of a guest connection and of whatever supplies them; the
// transport is tested over fakes of both.
#pragma once

#include <memory>
#include <optional>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

class SimulatorFrameworkBridgeConnection;

class BridgeConnection {
 public:
  virtual ~BridgeConnection();
  // Request bytes in, reply bytes out; a window (seconds) bounds the wait for the reply.
  virtual Task<Bytes> roundTrip(Bytes request, std::optional<double> receiveTimeout) = 0;
  // Whether the transport may keep the connection for later requests.
  virtual bool mayBeHeldBetweenRoundTrips() const = 0;
};

class BridgeConnector {
 public:
  virtual ~BridgeConnector();
  // A connection for request and reply exchanges.
  virtual Task<std::shared_ptr<BridgeConnection>> connection() = 0;
  // A connection for one stream: always a guest of its own.
  virtual Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> streamConnection() = 0;
};

}  // namespace vn
