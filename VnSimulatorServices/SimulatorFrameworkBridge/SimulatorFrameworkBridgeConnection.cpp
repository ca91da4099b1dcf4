/*
 * Speaks length-prefixed frames with a guest over a Unix socket, either as request and reply or as
 * a stream of results. Round trips take turns through a chain of events, and the first failure is
 * kept and rethrown to later ones, since the socket may no longer stand at a frame boundary. An
 * exchange starts on the caller's strand and falls back to the connection's queue where it would
 * block; a stream occupies that queue until it ends. Shutting the socket down is the common way to
 * wake a blocked read.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCFrame.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/Deadline.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace vn {

namespace {

// The texts the write and read tables give the frame functions' failures.
template <class Translate>
auto translatingIPCErrors(Translate translate, const std::function<void()>& work) {
  // Only IPCError is translated; anything else work throws passes through unchanged.
  try {
    work();
  } catch (const IPCError& error) {
    throw translate(error);
  }
}

// Keeps the errno of a failed call, words a closed socket on its own, and nests every other IPC
// error, so that its cause is not lost.
AXBridgeError writeFailure(const IPCError& error) {
  if (const auto* failed = std::get_if<IPCError::Failed>(&error.value())) {
    return AXBridgeError(AXBridgeError::GuestSocketFailed{"socket write failed", failed->errorNumber});
  }
  if (std::holds_alternative<IPCError::Closed>(error.value())) {
    return AXBridgeError(AXBridgeError::GuestFailure{"socket write returned 0"});
  }
  return AXBridgeError(AXBridgeError::GuestSocketRefused{"socket write failed", std::make_exception_ptr(error)});
}

std::string decimal(double seconds) {
  // Whole seconds read as "30", not "30.000000".
  if (seconds == static_cast<double>(static_cast<std::int64_t>(seconds))) {
    return std::to_string(static_cast<std::int64_t>(seconds));
  }
  // A fraction keeps six decimals: 0.5 reads as "0.500000".
  return std::to_string(seconds);
}

// Sends the whole frame in one call if the socket takes it at once: the bytes sent, or -1 with
// errno when the socket failed.
ssize_t sendFrameWithoutWaiting(int socket, ByteView payload, const IPCSocket::SendMessage& send) {
  std::array<std::uint8_t, 4> header{};
  translatingIPCErrors(writeFailure, [&] { header = IPCFrame::header(static_cast<std::int64_t>(payload.size())); });
  // Header and payload go out as one message, so the returned count includes the 4 header bytes: a
  // 10-byte payload taken whole gives 14. The const_cast only satisfies iovec, as sending does not
  // write to the buffer.
  iovec parts[2] = {{header.data(), header.size()}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  for (;;) {
    // MSG_DONTWAIT applies to this call alone; the socket itself stays blocking for the reads and
    // writes on the queue.
    const ssize_t sent = send(socket, &message, MSG_DONTWAIT);
    if (sent == 0) throw writeFailure(IPCError(IPCError::Closed{}));
    // Only an interrupted call is repeated. A partial count goes back to the caller, who has the
    // rest written.
    if (sent > 0 || errno != EINTR) return sent;
  }
}

// Whether a whole frame waits in the socket, so that reading it cannot block.
bool wholeFrameWaiting(int socket) {
  int waiting = 0;
  if (::ioctl(socket, FIONREAD, &waiting) != 0 || waiting < 4) return false;
  std::uint8_t header[4];
  // Peeking leaves the header in the socket for the real read.
  if (::recv(socket, header, sizeof header, MSG_PEEK | MSG_DONTWAIT) != 4) return false;
  try {
    // With a header announcing 10 bytes, 14 waiting bytes are a whole frame (14 - 4 >= 10), while
    // 12 are not and send the read to the queue.
    return waiting - 4 >= IPCFrame::size(ByteView(header, sizeof header));
  } catch (...) {
    // The blocking read reports the bad header.
    return false;
  }
}

bool readableNow(int socket) {
  pollfd entry{socket, POLLIN, 0};
  // A zero time-out makes this a glance. A hang-up or socket error also counts as readable, and
  // the read that follows reports it.
  return ::poll(&entry, 1, 0) > 0;
}

// Holding the descriptor by value keeps it alive while the wait is pending. The error comes back
// as a code, so a cancelled wait can be told from the rest without an exception.
Task<std::error_code> readable(std::shared_ptr<asio::posix::stream_descriptor> descriptor) {
  std::error_code error;
  co_await descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

// Waits without holding a thread until the socket has something to read (bytes, an end or an
// error); false when the window passes first. A duplicate descriptor is registered afresh for
// each wait, so bytes that came before the wait still count.
Task<bool> readableWithin(int socket, std::chrono::nanoseconds window) {
  if (readableNow(socket)) co_return true;
  vnp::posix::Descriptor duplicate = vnp::posix::duplicate(socket);
  if (!duplicate) throw AXBridgeError(AXBridgeError::GuestSocketFailed{"socket read failed", errno});
  // The stream descriptor takes over the duplicate and closes it, leaving the connection's own
  // descriptor open.
  auto descriptor =
      std::make_shared<asio::posix::stream_descriptor>(co_await asio::this_coro::executor, duplicate.release());
  // Both the deadline and a cancelled caller end the wait with operation_aborted; this flag tells
  // them apart.
  auto expired = std::make_shared<bool>(false);
  const std::error_code error = co_await withDeadline<std::error_code>(
      window,
      [descriptor, expired] {
        *expired = true;
        std::error_code ignored;
        descriptor->cancel(ignored);
      },
      readable(descriptor));
  // The wait made the socket's description non-blocking, duplicate or not; its reads block.
  int blocking = 0;
  ::ioctl(socket, FIONBIO, &blocking);
  // Other errors count as readable too: the read meets them and gives them their text.
  if (error != asio::error::operation_aborted) co_return true;
  // A reply that came as the window closed is still taken, as a blocking read would.
  if (*expired) co_return readableNow(socket);
  throwCancellation();
}

}  // namespace

SimulatorFrameworkBridgeConnection::SimulatorFrameworkBridgeConnection(vnp::posix::Descriptor fileDescriptor,
                                                                       BridgeGuestOwnership ownership,
                                                                       IPCSocket::SendMessage send)
    : fileDescriptor_(std::move(fileDescriptor)),
      ownership_(std::move(ownership)),
      send_(std::move(send)),
      queue_(queueLabel) {}

// Goes by the kind of ownership, not by the handle: a shared guest's connection is not held even
// when this process started that guest.
bool SimulatorFrameworkBridgeConnection::mayBeHeldBetweenRoundTrips() const {
  return std::holds_alternative<BridgeGuestOwnership::PrivateToThisHost>(ownership_.value());
}

Task<Bytes> SimulatorFrameworkBridgeConnection::roundTrip(Bytes request, std::optional<double> receiveTimeout) {
  // The task owns a reference to the connection, so the caller may drop its own while the exchange
  // runs. This needs the object to be held by a shared_ptr already.
  return roundTrip(shared_from_this(), std::move(request), receiveTimeout);
}

Task<Bytes> SimulatorFrameworkBridgeConnection::roundTrip(std::shared_ptr<SimulatorFrameworkBridgeConnection> self,
                                                          Bytes request, std::optional<double> receiveTimeout) {
  // A window that cannot be a time-out is the caller's mistake, not the connection's: refuse it
  // before the exchange so the connection stays usable.
  std::optional<std::pair<double, timeval>> window;
  if (receiveTimeout) window.emplace(*receiveTimeout, receiveWindow(*receiveTimeout));
  const int socket = self->fileDescriptor();
  // One exchange at a time, in the order they were asked for.
  auto turn = std::make_shared<AsyncEvent<>>();
  std::shared_ptr<AsyncEvent<>> before;
  {
    vnbase::MutexLock lock(self->turnMutex_);
    // Swapping under the lock links the callers into a chain: with A, B and C arriving in that
    // order, B waits for A's event and C for B's.
    before = std::exchange(self->lastTurn_, turn);
  }
  std::exception_ptr failure;
  try {
    if (before && !before->hasHappened()) {
      // Cancelling a waiting caller shuts down the socket they share, which also wakes a blocked
      // read in the exchange ahead, so that its turn comes to an end.
      co_await before->waitCancellingWith([socket] { ::shutdown(socket, SHUT_RDWR); });
    }
    Bytes reply = co_await exchange(self, std::move(request), window);
    turn->happen();
    co_return reply;
  } catch (...) {
    // Stored rather than handled here, because a catch block cannot co_await and the cancellation
    // check below must.
    failure = std::current_exception();
  }
  // The turn has to end on failure as well, or the next caller in the chain would wait forever.
  turn->happen();
  // A cancelled caller hears of its cancellation, not of the shut-down socket.
  co_await checkCancellation();
  std::rethrow_exception(failure);
}

Task<Bytes> SimulatorFrameworkBridgeConnection::exchange(std::shared_ptr<SimulatorFrameworkBridgeConnection> self,
                                                         Bytes request,
                                                         std::optional<std::pair<double, timeval>> window) {
  // Needs no lock of its own, since an exchange runs only in its caller's turn.
  if (self->terminalError_) std::rethrow_exception(self->terminalError_);
  std::exception_ptr failure;
  Bytes reply;
  try {
    reply = co_await self->exchangeFrames(self, std::move(request), window);
  } catch (...) {
    failure = std::current_exception();
  }
  if (isCancellation(failure)) {
    // The guest may still answer the abandoned request: nothing more is read on this socket.
    ::shutdown(self->fileDescriptor(), SHUT_RDWR);
    // What the read would have met once the socket was shut down.
    self->terminalError_ = std::make_exception_ptr(
        AXBridgeError(AXBridgeError::GuestFailure{socketClosedMessage(self->ownership_.guest())}));
  } else if (failure) {
    // Final for the connection: a late or half-read reply could otherwise be taken for the answer
    // to the next request.
    self->terminalError_ = failure;
  }
  if (failure) std::rethrow_exception(failure);
  if (window) {
    try {
      // The queue path may have put this exchange's window on the socket. Without the reset, a
      // later exchange that gives no window would inherit it.
      self->setReceiveWindow(timeval{standingWindowSeconds, 0});
    } catch (...) {
      // The reply is good; the next exchange fails instead.
      self->terminalError_ = std::current_exception();
    }
  }
  co_return reply;
}

// The usual exchange, a small request and a reply that comes whole, runs on the caller's strand
// without a thread hop: the request goes out in one call the socket takes at once, and the reply
// is read once it is all there. Anything else (a full socket, a reply in pieces, an end, an error)
// goes on on the connection's queue with blocking calls bounded by the window.
Task<Bytes> SimulatorFrameworkBridgeConnection::exchangeFrames(std::shared_ptr<SimulatorFrameworkBridgeConnection> self,
                                                               Bytes request,
                                                               std::optional<std::pair<double, timeval>> window) {
  const int socket = self->fileDescriptor();
  // Decoded before the request is moved into the queued work, because the reply is checked against
  // it at the end.
  const BridgeRequest decoded = BridgeRequest::decode(request);
  const std::optional<double> seconds = window ? std::optional<double>(window->first) : std::nullopt;
  const ssize_t sent = sendFrameWithoutWaiting(socket, request, self->send_);
  // A full socket is no failure: nothing was sent, and the queue writes the frame from its start.
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
    throw writeFailure(IPCError(IPCError::Failed{"write", errno}));
  const std::size_t frameSize = request.size() + 4;
  bool replyWaiting = false;
  // For a 10-byte request the frame is 14 bytes. If the socket took 14, the wait for the reply
  // starts here; if it took 6, the queue writes the other 8 first.
  if (sent == static_cast<ssize_t>(frameSize)) {
    const auto limit =
        window ? std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(window->second.tv_sec) +
                                                                      std::chrono::microseconds(window->second.tv_usec))
               : std::chrono::nanoseconds(std::chrono::seconds(standingWindowSeconds));
    // The socket's own time-out plays no part in this wait, so the limit is worked out here: the
    // caller's window, or the standing one.
    if (!co_await readableWithin(socket, limit)) throw timedOut(seconds);
    replyWaiting = wholeFrameWaiting(socket);
  }
  Bytes reply;
  if (replyWaiting) {
    // The whole frame is already in the socket, so reading it on the caller's strand does not
    // block.
    reply = readFrame(socket, self->ownership_.guest(), seconds);
  } else {
    // After a full send this equals the frame size, and the queued work has only the reply left to
    // read.
    const std::size_t alreadySent = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    reply = co_await perform(
        Strand(self->queue_),
        [self, request = std::move(request), alreadySent, window, seconds, socket] {
          // Without a window the socket keeps the standing time-out.
          if (window) self->setReceiveWindow(window->second);
          writeFrame(socket, request, self->send_, alreadySent);
          return readFrame(socket, self->ownership_.guest(), seconds);
        },
        [socket] { ::shutdown(socket, SHUT_RDWR); });
  }
  // A reply that does not fit the request throws here, which makes the failure final in exchange.
  BridgeResponse::validate(reply, decoded);
  co_return reply;
}

BufferedStream<BridgeResult> SimulatorFrameworkBridgeConnection::stream(BridgeRequest request) {
  BufferedStream<BridgeResult> results;
  // Unblocks the read loop whoever ends the stream.
  results.setOnTermination([connection = weak_from_this()](auto) {
    // The weak reference keeps the handler from prolonging the connection's life. Shutdown rather
    // than close leaves the descriptor number valid for the loop still reading from it.
    if (const auto self = connection.lock()) ::shutdown(self->fileDescriptor(), SHUT_RDWR);
  });
  // The queued block holds the connection until the stream ends. Until then, other work on this
  // queue waits behind it.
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
  writeFrame(fileDescriptor(), request.encoded(), send_);
  // An end between two frames finishes the stream normally; an end inside a frame is thrown by
  // readFrame and finishes it with an error.
  while (std::optional<Bytes> payload = readFrameUnlessClosed(fileDescriptor(), ownership_.guest())) {
    results.yield(BridgeResponse::decode(*payload, request).result());
  }
}

timeval SimulatorFrameworkBridgeConnection::receiveWindow(double seconds) {
  constexpr std::chrono::microseconds shortest(1);
  auto window = std::chrono::duration_cast<std::chrono::microseconds>(durationFromSeconds(seconds));
  // A window that rounds down to zero would switch the time-out off, so it becomes one
  // microsecond.
  if (window < shortest) window = shortest;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(window);
  // Splits the window into whole seconds and the rest: 2.5 seconds become 2 and 500000
  // microseconds.
  return timeval{static_cast<time_t>(whole.count()), static_cast<suseconds_t>((window - whole).count())};
}

void SimulatorFrameworkBridgeConnection::setReceiveWindow(timeval window) const {
  // The option bounds a single receive call, not a whole frame: a reply arriving in pieces gets
  // the window anew for each call.
  if (::setsockopt(fileDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &window, sizeof window) != 0) {
    throw AXBridgeError(AXBridgeError::GuestSocketFailed{"could not set the socket's receive timeout", errno});
  }
}

Task<vnp::posix::Descriptor> SimulatorFrameworkBridgeConnection::connect(std::string path, double timeout,
                                                                         std::optional<RunningSubprocess> guest,
                                                                         BridgeServiceScope scope,
                                                                         ConnectAttempt attempt,
                                                                         std::shared_ptr<const Clock> clock) {
  // A path exactly as long as the capacity is refused too.
  if (static_cast<std::int64_t>(path.size()) >= IPCSocket::pathCapacity) {
    throw AXBridgeError(AXBridgeError::SocketPathTooLong{path, IPCSocket::pathCapacity});
  }
  const Clock::Duration limit = durationFromSeconds(timeout);
  const Clock::Instant start = clock->now();
  // Compares by subtraction because start + limit could overflow; a time-out too long for the
  // clock becomes its latest instant.
  const Clock::Instant deadline = limit > Clock::Instant::max() - start ? Clock::Instant::max() : start + limit;
  // Attempts block, so each loop has a thread of its own and two loops never queue behind each
  // other.
  vnp::dispatch::DedicatedQueue loop("com.quorvel.VnSimulatorControl.frameworkbridge.connect");
  const auto tryOnce = [path, attempt] { return attempt(path); };
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> exitCode;
  // Tries first and looks at the guest and the clock afterwards, so even a zero time-out gets one
  // attempt. Without a guest handle, only success or the deadline ends the loop, apart from a
  // thrown error or a cancellation.
  for (;;) {
    std::optional<vnp::posix::Descriptor> connected = co_await perform(Strand(loop), tryOnce);
    if (connected) co_return std::move(*connected);
    if (const std::optional<TerminationStatus> status = guest ? guest->observedTerminationStatus() : std::nullopt) {
      if (status->isSignalled()) {
        signal = status->number();
        break;
      }
      // A shared guest that exited with code 0 does not end the wait, since another guest may
      // serve the shared socket. An exclusive socket has no other guest to hope for.
      if (scope == BridgeServiceScope::exclusive || status->number() != 0) {
        exitCode = status->number();
        break;
      }
    }
    co_await clock->sleep(std::chrono::milliseconds(100));
    if (clock->now() >= deadline) {
      throw AXBridgeError(AXBridgeError::GuestFailure{"timed out connecting to the serve socket at " + path});
    }
  }
  // One more try after the guest's end, in case the socket became connectable between the last
  // attempt and the look at the status.
  std::optional<vnp::posix::Descriptor> connected = co_await perform(Strand(loop), tryOnce);
  if (connected) co_return std::move(*connected);
  // The loop is left by break only with a status in hand, so guest is present and exactly one of
  // signal and exitCode is set.
  throw AXBridgeError(AXBridgeError::GuestDiedBeforeBinding{guest->processIdentifier, signal, exitCode, path});
}

std::optional<vnp::posix::Descriptor> SimulatorFrameworkBridgeConnection::attemptConnect(const std::string& path) {
  try {
    return IPCSocket::connect(path, standingWindowSeconds);
  } catch (...) {
    // Any failure counts as not connected yet; its reason is dropped and the caller decides
    // whether to try again.
    return std::nullopt;
  }
}

// A caller's own window gives guestNotAnswering with that window; the standing one gives a general
// guest failure with its length in the text.
AXBridgeError SimulatorFrameworkBridgeConnection::timedOut(std::optional<double> receiveTimeout) {
  if (receiveTimeout) return AXBridgeError(AXBridgeError::GuestNotAnswering{*receiveTimeout});
  return AXBridgeError(
      AXBridgeError::GuestFailure{"serve read timed out after " + decimal(standingWindowSeconds) + "s with no data"});
}

void SimulatorFrameworkBridgeConnection::writeFrame(int fileDescriptor, ByteView payload,
                                                    const IPCSocket::SendMessage& send, std::size_t alreadySent) {
  // alreadySent counts from the start of the header, as the first send did.
  translatingIPCErrors(writeFailure, [&] { IPCSocket::writeFrame(fileDescriptor, payload, send, alreadySent); });
}

Bytes SimulatorFrameworkBridgeConnection::readFrame(int fileDescriptor, const RunningSubprocess* guest,
                                                    std::optional<double> receiveTimeout) {
  Bytes payload;
  translatingIPCErrors(
      [&](const IPCError& error) {
        if (const auto* failed = std::get_if<IPCError::Failed>(&error.value())) {
          return AXBridgeError(AXBridgeError::GuestSocketFailed{"socket read failed", failed->errorNumber});
        }
        // The socket ended before the frame was complete, so the message tells what is known of
        // the guest's fate.
        if (std::holds_alternative<IPCError::Closed>(error.value())) {
          return AXBridgeError(AXBridgeError::GuestFailure{socketClosedMessage(guest)});
        }
        if (std::holds_alternative<IPCError::TimedOut>(error.value())) return timedOut(receiveTimeout);
        return AXBridgeError(AXBridgeError::GuestSocketRefused{"socket read failed", std::make_exception_ptr(error)});
      },
      [&] { payload = IPCSocket::readFrame(fileDescriptor); });
  return payload;
}

std::optional<Bytes> SimulatorFrameworkBridgeConnection::readFrameUnlessClosed(int fileDescriptor,
                                                                               const RunningSubprocess* guest) {
  for (;;) {
    std::uint8_t byte = 0;
    // Peeking at one byte tells an end between frames from one inside a frame, and leaves the byte
    // for readFrame. The call blocks until something comes or the socket's time-out passes.
    const ssize_t peeked = ::recv(fileDescriptor, &byte, 1, MSG_PEEK);
    if (peeked == 0) return std::nullopt;
    if (peeked > 0) return readFrame(fileDescriptor, guest, std::nullopt);
    if (errno != EINTR) throw AXBridgeError(AXBridgeError::GuestSocketFailed{"socket read failed", errno});
  }
}

// Signal first, exit code second; at most one is set, and neither while no status has been
// observed.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>
SimulatorFrameworkBridgeConnection::terminationCause(const std::optional<TerminationStatus>& status) {
  if (!status) return {std::nullopt, std::nullopt};
  if (status->isSignalled()) return {status->number(), std::nullopt};
  return {std::nullopt, status->number()};
}

std::string SimulatorFrameworkBridgeConnection::socketClosedMessage(const RunningSubprocess* guest) {
  // Without a handle, as for an adopted guest, there is no process to report on.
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
  // Signal 0 counts as none. With pid 42 and signal 9 the text ends in ": the guest (pid 42) was
  // killed by signal 9".
  if (signal && *signal != 0) return closed + guest + " was killed by signal " + std::to_string(*signal);
  if (exitCode) return closed + guest + " exited with code " + std::to_string(*exitCode);
  return closed + guest + " is gone, with no exit status recorded";
}

}  // namespace vn
