// One connected socket to a serving guest, carrying request and reply frames, with failures that
// say what became of the guest. Made and kept by the persistent transport.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Subprocess/TerminationStatus.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeConnection.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/BridgeServiceScope.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vn {

class SimulatorFrameworkBridgeConnection final
    : public BridgeConnection,
      public std::enable_shared_from_this<SimulatorFrameworkBridgeConnection> {
 public:
  static constexpr const char* queueLabel = "com.quorvel.VnSimulatorControl.frameworkbridge.connection";
  // The receive window at rest, and the send and receive time-outs of every connect attempt.
  static constexpr int standingWindowSeconds = 30;

  // A connected descriptor or nothing; failures count as nothing.
  using ConnectAttempt = std::function<std::optional<vnp::posix::Descriptor>(const std::string& path)>;

  SimulatorFrameworkBridgeConnection(vnp::posix::Descriptor fileDescriptor, BridgeGuestOwnership ownership,
                                     IPCSocket::SendMessage send = vnp::posix::sendMessageWithoutSignal);

  int fileDescriptor() const { return fileDescriptor_.get(); }
  const BridgeGuestOwnership& ownership() const { return ownership_; }

  // Sends one encoded BridgeRequest and gives the reply frame's payload. A window (seconds) bounds
  // the wait for the reply and is refused, before anything is written, when NaN or infinite. A
  // failed exchange leaves the connection terminal: later ones fail with the same error. Cancelling
  // the caller shuts the socket down and reports cancellation.
  Task<Bytes> roundTrip(Bytes request, std::optional<double> receiveTimeout = std::nullopt) override;
  // Only a guest this process started for itself; the shared guest is left free between requests.
  bool mayBeHeldBetweenRoundTrips() const override;
  // Sends the request and gives every result the guest sends for it, without a receive window,
  // until the guest closes the socket between frames. Ending the stream in any way shuts the
  // socket down; a stream leaves the connection's terminal state alone.
  BufferedStream<BridgeResult> stream(BridgeRequest request);

  // Waits up to `timeout` seconds of the clock for a server at `path`, trying every 100 ms on a
  // thread of its own; gives up early when the guest we started has died (a shared guest that
  // exited 0 may have left the socket to another, so the wait goes on). Cancelling the caller
  // ends the wait between attempts.
  static Task<vnp::posix::Descriptor> connect(std::string path, double timeout, std::optional<RunningSubprocess> guest,
                                              BridgeServiceScope scope, ConnectAttempt attempt,
                                              std::shared_ptr<const Clock> clock = continuousClock());
  // The attempt every caller uses: a connect with 30-second time-outs.
  static std::optional<vnp::posix::Descriptor> attemptConnect(const std::string& path);

  static void writeFrame(int fileDescriptor, ByteView payload,
                         const IPCSocket::SendMessage& send = vnp::posix::sendMessageWithoutSignal,
                         std::size_t alreadySent = 0);
  static Bytes readFrame(int fileDescriptor, const RunningSubprocess* guest, std::optional<double> receiveTimeout);
  // Nothing when the guest closed the socket between frames.
  static std::optional<Bytes> readFrameUnlessClosed(int fileDescriptor, const RunningSubprocess* guest);

  // The seconds as a socket time-out: at least 1 µs, since a zero time-out means none.
  static timeval receiveWindow(double seconds);

  // (signal, exit code) of an observed termination.
  static std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> terminationCause(
      const std::optional<TerminationStatus>& status);
  static std::string socketClosedMessage(const RunningSubprocess* guest);
  static std::string socketClosedMessage(std::optional<std::int32_t> pid, std::optional<std::int64_t> signal,
                                         std::optional<std::int64_t> exitCode);

 private:
  static Task<Bytes> roundTrip(std::shared_ptr<SimulatorFrameworkBridgeConnection> self, Bytes request,
                               std::optional<double> receiveTimeout);
  // A failed exchange leaves its error as the terminal one.
  static Task<Bytes> exchange(std::shared_ptr<SimulatorFrameworkBridgeConnection> self, Bytes request,
                              std::optional<std::pair<double, timeval>> window);
  static Task<Bytes> exchangeFrames(std::shared_ptr<SimulatorFrameworkBridgeConnection> self, Bytes request,
                                    std::optional<std::pair<double, timeval>> window);
  // The failure of a read that waited the whole window (or the standing one).
  static AXBridgeError timedOut(std::optional<double> receiveTimeout);
  void setReceiveWindow(timeval window) const;
  void streamResults(const BridgeRequest& request, const BufferedStream<BridgeResult>::Continuation& results) const;

  vnp::posix::Descriptor fileDescriptor_;
  BridgeGuestOwnership ownership_;
  IPCSocket::SendMessage send_;
  vnp::dispatch::DedicatedQueue queue_;
  vnbase::Mutex turnMutex_;
  // Happens when the newest exchange asked for has ended.
  std::shared_ptr<AsyncEvent<>> lastTurn_ VN_GUARDED_BY(turnMutex_);
  // Touched only by the exchange whose turn it is.
  std::exception_ptr terminalError_;
};

}  // namespace vn
