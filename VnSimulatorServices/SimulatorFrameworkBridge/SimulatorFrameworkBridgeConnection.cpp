#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"

namespace vn {

namespace {

// The texts the write and read tables give the frame functions' failures.
template <class Translate>
auto translatingIPCErrors(Translate translate, const std::function<void()>& work) {
  try {
    work();
  } catch (const IPCError& error) {
    throw translate(error);
  }
}

std::string systemText(int errorNumber) { return std::strerror(errorNumber); }

std::string decimal(double seconds) {
  // Whole seconds read as "30", not "30.000000".
  if (seconds == static_cast<double>(static_cast<std::int64_t>(seconds))) {
    return std::to_string(static_cast<std::int64_t>(seconds));
  }
  return std::to_string(seconds);
}

struct ClockOverride {
  std::mutex mutex;
  std::optional<SimulatorFrameworkBridgeConnection::ConnectClock> clock;
};

ClockOverride& clockOverride() {
  static auto* cell = new ClockOverride();
  return *cell;
}

SimulatorFrameworkBridgeConnection::ConnectClock connectClock() {
  {
    auto& cell = clockOverride();
    std::lock_guard lock(cell.mutex);
    if (cell.clock) return *cell.clock;
  }
  // The steady clock: a wall-clock jump neither cuts the wait short nor stretches it.
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::microseconds duration) { ::usleep(static_cast<useconds_t>(duration.count())); }};
}

}  // namespace

void SimulatorFrameworkBridgeConnection::setConnectClock(std::optional<ConnectClock> clock) {
  auto& cell = clockOverride();
  std::lock_guard lock(cell.mutex);
  cell.clock = std::move(clock);
}

SimulatorFrameworkBridgeConnection::SimulatorFrameworkBridgeConnection(vnp::posix::Descriptor fileDescriptor,
                                                                       BridgeGuestOwnership ownership)
    : fileDescriptor_(std::move(fileDescriptor)), ownership_(std::move(ownership)), queue_(queueLabel) {}

bool SimulatorFrameworkBridgeConnection::mayBeHeldBetweenRoundTrips() const {
  return std::holds_alternative<BridgeGuestOwnership::PrivateToThisHost>(ownership_.value());
}

Task<Bytes> SimulatorFrameworkBridgeConnection::roundTrip(Bytes request, std::optional<double> receiveTimeout) {
  return roundTrip(shared_from_this(), std::move(request), receiveTimeout);
}

Task<Bytes> SimulatorFrameworkBridgeConnection::roundTrip(std::shared_ptr<SimulatorFrameworkBridgeConnection> self,
                                                          Bytes request, std::optional<double> receiveTimeout) {
  // A window that cannot be a time-out is the caller's mistake, not the connection's: refuse it
  // before the exchange so the connection stays usable.
  std::optional<std::pair<double, timeval>> window;
  if (receiveTimeout) window.emplace(*receiveTimeout, receiveWindow(*receiveTimeout));
  const int socket = self->fileDescriptor();
  std::exception_ptr failure;
  try {
    co_return co_await perform(
        Strand(self->queue_), [self, request = std::move(request), window] { return self->exchange(request, window); },
        [socket] { ::shutdown(socket, SHUT_RDWR); });
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled caller hears of its cancellation, not of the shut-down socket.
  co_await checkCancellation();
  std::rethrow_exception(failure);
}

Bytes SimulatorFrameworkBridgeConnection::exchange(ByteView request, std::optional<std::pair<double, timeval>> window) {
  if (terminalError_) std::rethrow_exception(terminalError_);
  const int socket = fileDescriptor();
  Bytes reply;
  try {
    const BridgeRequest decoded = BridgeRequest::decode(request);
    if (window) setReceiveWindow(window->second);
    writeFrame(socket, request);
    reply = readFrame(socket, ownership_.guest(), window ? std::optional<double>(window->first) : std::nullopt);
    BridgeResponse::validate(reply, decoded);
  } catch (...) {
    terminalError_ = std::current_exception();
    throw;
  }
  if (window) {
    try {
      setReceiveWindow(timeval{standingWindowSeconds, 0});
    } catch (...) {
      // The reply is good; the next exchange fails instead.
      terminalError_ = std::current_exception();
    }
  }
  return reply;
}

BufferedStream<BridgeResult> SimulatorFrameworkBridgeConnection::stream(BridgeRequest request) {
  BufferedStream<BridgeResult> results;
  // Unblocks the read loop whoever ends the stream.
  results.setOnTermination([connection = weak_from_this()](auto) {
    if (const auto self = connection.lock()) ::shutdown(self->fileDescriptor(), SHUT_RDWR);
  });
  queue_.async([self = shared_from_this(), request = std::move(request), continuation = results.continuation()] {
    try {
      self->streamResults(request, continuation);
      continuation.finish();
    } catch (...) {
      continuation.finish(std::current_exception());
    }
  });
  return results;
}

void SimulatorFrameworkBridgeConnection::streamResults(
    const BridgeRequest& request, const BufferedStream<BridgeResult>::Continuation& results) const {
  // Answers come whenever the guest has news: no window.
  setReceiveWindow(timeval{0, 0});
  writeFrame(fileDescriptor(), request.encoded());
  while (std::optional<Bytes> payload = readFrameUnlessClosed(fileDescriptor(), ownership_.guest())) {
    results.yield(BridgeResponse::decode(*payload, request).result());
  }
}

timeval SimulatorFrameworkBridgeConnection::receiveWindow(double seconds) {
  constexpr std::chrono::microseconds shortest(1);
  auto window = std::chrono::duration_cast<std::chrono::microseconds>(durationFromSeconds(seconds));
  if (window < shortest) window = shortest;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(window);
  return timeval{static_cast<time_t>(whole.count()), static_cast<suseconds_t>((window - whole).count())};
}

void SimulatorFrameworkBridgeConnection::setReceiveWindow(timeval window) const {
  if (::setsockopt(fileDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &window, sizeof window) != 0) {
    throw AXBridgeError::guestFailure("could not set the socket's receive timeout: " + systemText(errno));
  }
}

Task<vnp::posix::Descriptor> SimulatorFrameworkBridgeConnection::connect(std::string path, double timeout,
                                                                         std::optional<RunningSubprocess> guest,
                                                                         BridgeServiceScope scope,
                                                                         ConnectAttempt attempt) {
  if (static_cast<std::int64_t>(path.size()) >= IPCSocket::pathCapacity) {
    throw AXBridgeError::socketPathTooLong(path, IPCSocket::pathCapacity);
  }
  const auto limit = durationFromSeconds(timeout);
  // Attempts and sleeps block, so each loop has a thread of its own and two loops never queue
  // behind each other.
  vnp::dispatch::DedicatedQueue loop("com.quorvel.VnSimulatorControl.frameworkbridge.connect");
  co_return co_await perform(Strand(loop), [path, limit, guest, scope, attempt, clock = connectClock()] {
    const auto deadline = clock.now() + limit;
    std::optional<std::int64_t> signal;
    std::optional<std::int64_t> exitCode;
    for (;;) {
      if (std::optional<vnp::posix::Descriptor> connected = attempt(path)) return std::move(*connected);
      if (const std::optional<TerminationStatus> status = guest ? guest->observedTerminationStatus() : std::nullopt) {
        if (status->isSignalled()) {
          signal = status->number();
          break;
        }
        if (scope == BridgeServiceScope::exclusive || status->number() != 0) {
          exitCode = status->number();
          break;
        }
      }
      clock.sleep(std::chrono::milliseconds(100));
      if (clock.now() >= deadline) {
        throw AXBridgeError::guestFailure("timed out connecting to the serve socket at " + path);
      }
    }
    if (std::optional<vnp::posix::Descriptor> connected = attempt(path)) return std::move(*connected);
    throw AXBridgeError::guestDiedBeforeBinding(guest->processIdentifier, signal, exitCode, path);
  });
}

std::optional<vnp::posix::Descriptor> SimulatorFrameworkBridgeConnection::attemptConnect(const std::string& path) {
  try {
    return IPCSocket::connect(path, standingWindowSeconds);
  } catch (...) {
    return std::nullopt;
  }
}

void SimulatorFrameworkBridgeConnection::writeFrame(int fileDescriptor, ByteView payload) {
  translatingIPCErrors(
      [](const IPCError& error) {
        if (const auto* failed = std::get_if<IPCError::Failed>(&error.value())) {
          return AXBridgeError::guestFailure("socket write failed: " + systemText(failed->errorNumber));
        }
        if (std::holds_alternative<IPCError::Closed>(error.value())) {
          return AXBridgeError::guestFailure("socket write returned 0");
        }
        return AXBridgeError::guestFailure("socket write failed: " + error.description());
      },
      [&] { IPCSocket::writeFrame(fileDescriptor, payload); });
}

Bytes SimulatorFrameworkBridgeConnection::readFrame(int fileDescriptor, const RunningSubprocess* guest,
                                                    std::optional<double> receiveTimeout) {
  Bytes payload;
  translatingIPCErrors(
      [&](const IPCError& error) {
        if (const auto* failed = std::get_if<IPCError::Failed>(&error.value())) {
          return AXBridgeError::guestFailure("socket read failed: " + systemText(failed->errorNumber));
        }
        if (std::holds_alternative<IPCError::Closed>(error.value())) {
          return AXBridgeError::guestFailure(socketClosedMessage(guest));
        }
        if (std::holds_alternative<IPCError::TimedOut>(error.value())) {
          if (receiveTimeout) return AXBridgeError::guestNotAnswering(*receiveTimeout);
          return AXBridgeError::guestFailure("serve read timed out after " + decimal(standingWindowSeconds) +
                                             "s with no data");
        }
        return AXBridgeError::guestFailure("socket read failed: " + error.description());
      },
      [&] { payload = IPCSocket::readFrame(fileDescriptor); });
  return payload;
}

std::optional<Bytes> SimulatorFrameworkBridgeConnection::readFrameUnlessClosed(int fileDescriptor,
                                                                               const RunningSubprocess* guest) {
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t peeked = ::recv(fileDescriptor, &byte, 1, MSG_PEEK);
    if (peeked == 0) return std::nullopt;
    if (peeked > 0) return readFrame(fileDescriptor, guest, std::nullopt);
    if (errno != EINTR) throw AXBridgeError::guestFailure("socket read failed: " + systemText(errno));
  }
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>
SimulatorFrameworkBridgeConnection::terminationCause(const std::optional<TerminationStatus>& status) {
  if (!status) return {std::nullopt, std::nullopt};
  if (status->isSignalled()) return {status->number(), std::nullopt};
  return {std::nullopt, status->number()};
}

std::string SimulatorFrameworkBridgeConnection::socketClosedMessage(const RunningSubprocess* guest) {
  if (!guest) return "serve socket closed by peer";
  const auto [signal, exitCode] = terminationCause(guest->observedTerminationStatus());
  return socketClosedMessage(guest->processIdentifier, signal, exitCode);
}

std::string SimulatorFrameworkBridgeConnection::socketClosedMessage(std::optional<std::int32_t> pid,
                                                                    std::optional<std::int64_t> signal,
                                                                    std::optional<std::int64_t> exitCode) {
  const std::string closed = "serve socket closed by peer";
  if (!pid) return closed;
  const std::string guest = ": the guest (pid " + std::to_string(*pid) + ")";
  if (signal && *signal != 0) return closed + guest + " was killed by signal " + std::to_string(*signal);
  if (exitCode) return closed + guest + " exited with code " + std::to_string(*exitCode);
  return closed + guest + " is gone, with no exit status recorded";
}

}  // namespace vn
