// The contract between the code that asks the in-simulator guest accessibility questions and the
// transports that carry them: one decoded answer per request, with an optional limit on the wait.
// Transports are shared by several tasks at once.
#pragma once

#include <cstdint>
#include <memory>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "VnSimulatorBridgeProtocol/BridgeAXRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"

namespace vn {

struct AXBridgeReply {
  BridgeAXAnswer answer;
  // The size of the encoded answer as it came from the guest.
  std::int64_t frameBytes = 0;

  bool operator==(const AXBridgeReply&) const = default;

  // The answer the bytes hold as JSON; one that does not decode is the guest's failure.
  static AXBridgeReply decoding(ByteView bytes, const BridgeAXRequest& request);
  // guestFailure("<verb>: unparseable guest response (<the decoding error>)").
  static AXBridgeError unparseable(const JSONDecodingError& error, const BridgeAXRequest& request);
  // Runs a decoding step; its JSON decoding error becomes unparseable(), others pass unchanged.
  template <class F>
  static auto decoding(const BridgeAXRequest& request, F&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const JSONDecodingError& error) {
      throw unparseable(error, request);
    }
  }
};

// A transport that overrides the plain send brings the timed one back into view with
// `using AXBridgeTransport::send;`.
class AXBridgeTransport : public std::enable_shared_from_this<AXBridgeTransport> {
 public:
  virtual ~AXBridgeTransport();

  virtual Task<AXBridgeReply> send(BridgeAXRequest request) = 0;
  // Waits at most `receiveTimeout` seconds for the answer, then fails with guestNotAnswering. By
  // default the send runs as a task of its own, cancelled whichever way the wait ends.
  virtual Task<AXBridgeReply> send(BridgeAXRequest request, double receiveTimeout);
};

class AXBridgeStreamingTransport : public AXBridgeTransport {
 public:
  // Sends a request whose answers keep coming, and gives them as they arrive.
  virtual Task<BufferedStream<BridgeAXAnswer>> stream(BridgeAXRequest request) = 0;
};

}  // namespace vn
