/*
 * Puts a time limit on a transport's plain send and turns reply bytes into answers. The timed send
 * runs the plain one as a task of its own and waits on an event both hold, so the caller gets the
 * reply, the send's error or a timeout, whichever comes first.
 */
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeTransport.h"

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/PollDeadline.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

namespace {

// Parameters are taken by value because the spawned task can outlive the caller that gave up on
// it.
Task<void> sendInto(std::shared_ptr<AXBridgeTransport> transport, BridgeAXRequest request,
                    std::shared_ptr<AsyncEvent<AXBridgeReply>> outcome) {
  try {
    AXBridgeReply reply = co_await transport->send(std::move(request));
    outcome->happen(std::move(reply));
  } catch (...) {
    // Without this the waiter would learn of a failed send only as a timeout.
    outcome->fail(std::current_exception());
  }
}

Task<AXBridgeReply> timedSend(std::shared_ptr<AXBridgeTransport> transport, BridgeAXRequest request,
                              double receiveTimeout) {
  auto outcome = std::make_shared<AsyncEvent<AXBridgeReply>>();
  TaskHandle<void> sending = spawn(Strand(), sendInto(transport, std::move(request), outcome));
  std::exception_ptr failure;
  try {
    AXBridgeReply reply = co_await outcome->wait(receiveTimeout, "the axbridge guest to answer");
    sending.cancel();
    co_return reply;
  } catch (const PollTimeoutError&) {
    // Only the wait's own timeout is renamed, and it reports the limit that was given.
    failure = std::make_exception_ptr(AXBridgeError(AXBridgeError::GuestNotAnswering{receiveTimeout}));
  } catch (...) {
    failure = std::current_exception();
  }
  // Timeout, failed send and a cancelled wait all pass here, so the send is cancelled before the
  // error leaves.
  sending.cancel();
  std::rethrow_exception(failure);
}

}  // namespace

AXBridgeTransport::~AXBridgeTransport() = default;

Task<AXBridgeReply> AXBridgeTransport::send(BridgeAXRequest request, double receiveTimeout) {
  // The transport must be owned by a shared_ptr; the task's reference then keeps it alive during
  // the send.
  return timedSend(shared_from_this(), std::move(request), receiveTimeout);
}

AXBridgeReply AXBridgeReply::decoding(ByteView bytes, const BridgeAXRequest& request) {
  return decoding(request, [&] {
    return AXBridgeReply{jsonDecoded<BridgeAXAnswer>(bytes), static_cast<std::int64_t>(bytes.size())};
  });
}

// Leads with the request's verb, so the message tells which request got the unreadable answer.
AXBridgeError AXBridgeReply::unparseable(const JSONDecodingError& error, const BridgeAXRequest& request) {
  return AXBridgeError(AXBridgeError::GuestFailure{std::string(rawValue(request.verb())) +
                                                   ": unparseable guest response (" + error.description() + ")"});
}

}  // namespace vn
