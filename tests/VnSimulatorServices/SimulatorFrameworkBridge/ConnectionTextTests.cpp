/*
 * Checks the socket naming of the framework bridge and the static helpers of its connection:
 * time-out conversion, termination causes, and the reading and writing of frames. The frame tests
 * run over a real local socket pair, where the test plays the guest by sending raw bytes, staying
 * silent or closing its end. Each failure must come out as an AXBridgeError whose text tells a
 * closed peer, a time-out and a socket error apart. A close between frames counts as a normal end
 * only for the read that allows it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/Seconds.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeSocket.h"
#include "tests/support/Thrown.h"

namespace {

using vn::AXBridgeError;
using vn::SimulatorFrameworkBridgeConnection;
using vn::SimulatorFrameworkBridgeSocket;
using vn::TerminationStatus;
using vn::testing::thrown;

// An error of another kind gives a text that says so, which makes the comparison fail with a
// readable message instead of an empty optional.
std::string guestFailureText(const AXBridgeError& error) {
  return AXBridgeError::guestFailureDetail(error.value()).value_or("not a guest failure: " + error.description());
}

TEST(FrameworkBridgeSocketTests, DirectoryAndSocketNames) {
  // The trailing slash is optional: both spellings of the base give one path with a single
  // separator, and a missing base falls back to /tmp.
  EXPECT_EQ(SimulatorFrameworkBridgeSocket::directory(std::string("/var/tmp/user/")), "/var/tmp/user/zeb-sfb-v5");
  EXPECT_EQ(SimulatorFrameworkBridgeSocket::directory(std::string("/var/tmp/user")), "/var/tmp/user/zeb-sfb-v5");
  EXPECT_EQ(SimulatorFrameworkBridgeSocket::directory(std::nullopt), "/tmp/zeb-sfb-v5");
  // The identifier is upper-cased and loses its hyphens, so ab12cd-ef34-0a becomes AB12CDEF340A.
  EXPECT_EQ(SimulatorFrameworkBridgeSocket::sharedPath("/d", "ab12cd-ef34-0a"), "/d/AB12CDEF340A.sock");

  // A private name has 36 characters between the directory and the extension, and two calls for
  // the same directory must give different paths.
  const std::string first = SimulatorFrameworkBridgeSocket::privatePath("/d");
  EXPECT_EQ(first.size(), std::string("/d/").size() + 36 + std::string(".sock").size());
  EXPECT_NE(first, SimulatorFrameworkBridgeSocket::privatePath("/d"));
}

TEST(FrameworkBridgeConnectionTests, ReceiveWindowsBecomeSocketTimeOutsThatAlwaysExpire) {
  struct Case {
    double seconds;
    std::int64_t wholeSeconds;
    std::int64_t microseconds;
  };
  // The longest window is what fits in a signed 64-bit count of nanoseconds: 9223372036854775807
  // gives 9223372036 whole seconds and, from the remainder, 854775 microseconds.
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  // A zero timeval in SO_RCVTIMEO means wait forever, so 0, -1 and 1e-9 are all raised to one
  // microsecond. An ordinary fraction is split, 2.5 becoming 2 s and 500000 microseconds, and
  // 1e300 is clamped to the longest window.
  for (const Case& c : {Case{2.5, 2, 500'000}, Case{30, 30, 0}, Case{0, 0, 1}, Case{-1, 0, 1}, Case{1e-9, 0, 1},
                        Case{1e300, largest, 854'775}}) {
    const timeval window = SimulatorFrameworkBridgeConnection::receiveWindow(c.seconds);
    EXPECT_EQ(window.tv_sec, c.wholeSeconds) << c.seconds;
    EXPECT_EQ(window.tv_usec, c.microseconds) << c.seconds;
  }
  // Unlike a huge finite number, NaN and infinity are not clamped but rejected with an exception.
  for (const double refused : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    thrown<vn::InvalidTimeIntervalError>([&] { SimulatorFrameworkBridgeConnection::receiveWindow(refused); });
  }
}

TEST(FrameworkBridgeConnectionTests, TerminationCausesAndClosedSocketTexts) {
  using Cause = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  // The pair is the signal first and the exit code second, with at most one of them set here; no
  // status at all leaves both empty.
  EXPECT_EQ(SimulatorFrameworkBridgeConnection::terminationCause(std::nullopt), Cause());
  EXPECT_EQ(SimulatorFrameworkBridgeConnection::terminationCause(TerminationStatus::exited(3)), Cause(std::nullopt, 3));
  EXPECT_EQ(SimulatorFrameworkBridgeConnection::terminationCause(TerminationStatus::signalled(9)),
            Cause(9, std::nullopt));

  struct Case {
    std::optional<std::int32_t> pid;
    std::optional<std::int64_t> signal;
    std::optional<std::int64_t> exitCode;
    std::string text;
  };
  const std::string closed = "serve socket closed by peer";
  // Without a pid the signal and exit code are ignored and only the bare text remains. With one, a
  // non-zero signal is reported as the cause; a signal of 0 counts as none, so the row with 0 and
  // 3 reports exit code 3. An exit code of 0 is still a recorded status, different from a missing
  // one.
  for (const Case& c : {
           Case{std::nullopt, 9, 1, closed},
           Case{42, 9, std::nullopt, closed + ": the guest (pid 42) was killed by signal 9"},
           Case{42, std::nullopt, 0, closed + ": the guest (pid 42) exited with code 0"},
           Case{42, 0, 3, closed + ": the guest (pid 42) exited with code 3"},
           Case{42, 0, std::nullopt, closed + ": the guest (pid 42) is gone, with no exit status recorded"},
           Case{42, std::nullopt, std::nullopt, closed + ": the guest (pid 42) is gone, with no exit status recorded"},
       }) {
    EXPECT_EQ(SimulatorFrameworkBridgeConnection::socketClosedMessage(c.pid, c.signal, c.exitCode), c.text);
  }
  EXPECT_EQ(SimulatorFrameworkBridgeConnection::socketClosedMessage(nullptr), closed);
}

// A scripted peer on a socket pair: what it sent, and whether it closed, decide the read's fate.
struct SocketPair {
  // Uses EXPECT because the fatal ASSERT macros return from the function and can't be used in a
  // constructor.
  SocketPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    host.reset(ends[0]);
    peer.reset(ends[1]);
  }
  // Each descriptor owns its end, so resetting peer closes it and the host sees the end of the
  // stream.
  vnp::posix::Descriptor host;
  vnp::posix::Descriptor peer;
};

TEST(FrameworkBridgeConnectionTests, ReadFailuresNameWhatHappened) {
  using Connection = SimulatorFrameworkBridgeConnection;
  {
    SocketPair pair;
    pair.peer.reset();
    EXPECT_EQ(guestFailureText(thrown<AXBridgeError>([&] { Connection::readFrame(pair.host.get(), nullptr, {}); })),
              "serve socket closed by peer");
  }
  {
    // Cut off inside the payload.
    SocketPair pair;
    // The first four bytes are a big-endian length of 8, but only two payload bytes follow before
    // the close. The read must report the closed peer and not hand back a short frame.
    const std::uint8_t partial[] = {0, 0, 0, 8, '{', '}'};
    ASSERT_EQ(::send(pair.peer.get(), partial, sizeof partial, 0), static_cast<ssize_t>(sizeof partial));
    pair.peer.reset();
    EXPECT_EQ(guestFailureText(thrown<AXBridgeError>([&] { Connection::readFrame(pair.host.get(), nullptr, {}); })),
              "serve socket closed by peer");
  }
  {
    SocketPair pair;
    // A length of zero is complete in itself and still refused; the peer stays open, so the
    // failure can't be mistaken for a close.
    const std::uint8_t empty[] = {0, 0, 0, 0};
    ASSERT_EQ(::send(pair.peer.get(), empty, sizeof empty, 0), 4);
    const auto refused = thrown<AXBridgeError>([&] { Connection::readFrame(pair.host.get(), nullptr, {}); });
    EXPECT_EQ(guestFailureText(refused),
              "socket read failed: " + vn::IPCError(vn::IPCError::InvalidFrameSize{0}).description());
    // The socket's error stays reachable, not only its text.
    EXPECT_EQ(thrown<vn::IPCError>([&] { std::rethrow_exception(refused.underlying()); }),
              vn::IPCError(vn::IPCError::InvalidFrameSize{0}));
  }
  {
    SocketPair pair;
    // The header reads as 0x01000001, which is 16777217, one byte more than 16 MiB. No payload is
    // sent and the peer stays open, so the size has to be refused from the header alone.
    const std::uint8_t oversized[] = {1, 0, 0, 1};
    ASSERT_EQ(::send(pair.peer.get(), oversized, sizeof oversized, 0), 4);
    EXPECT_EQ(
        guestFailureText(thrown<AXBridgeError>([&] { Connection::readFrame(pair.host.get(), nullptr, {}); })),
        "socket read failed: " + vn::IPCError(vn::IPCError::InvalidFrameSize{16 * 1024 * 1024 + 1}).description());
  }
  {
    SocketPair pair;
    // The host socket gives up after 20000 microseconds, so the silent peer costs the test little
    // time. The error carries the window passed in, 2.0, while a read given no window is described
    // as timing out after 30s.
    const timeval brief{0, 20'000};
    ASSERT_EQ(::setsockopt(pair.host.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief), 0);
    const auto answering = thrown<AXBridgeError>([&] { Connection::readFrame(pair.host.get(), nullptr, 2.0); });
    ASSERT_TRUE(std::holds_alternative<AXBridgeError::GuestNotAnswering>(answering.value()));
    EXPECT_EQ(std::get<AXBridgeError::GuestNotAnswering>(answering.value()).after, 2.0);
    EXPECT_EQ(guestFailureText(thrown<AXBridgeError>([&] { Connection::readFrame(pair.host.get(), nullptr, {}); })),
              "serve read timed out after 30s with no data");
  }
  // No socket has descriptor -1, so the system call itself fails; the error must keep the errno as
  // a number besides its text.
  const auto badDescriptor = thrown<AXBridgeError>([&] { Connection::readFrame(-1, nullptr, {}); });
  EXPECT_EQ(guestFailureText(badDescriptor), "socket read failed: Bad file descriptor");
  ASSERT_TRUE(badDescriptor.is<AXBridgeError::GuestSocketFailed>());
  EXPECT_EQ(std::get<AXBridgeError::GuestSocketFailed>(badDescriptor.value()).errorNumber, EBADF);
}

TEST(FrameworkBridgeConnectionTests, WriteFailuresAndCleanCloses) {
  using Connection = SimulatorFrameworkBridgeConnection;
  const vn::Bytes payload{'{', '}'};
  {
    // Writing to a closed peer has to come back as an error. If the write raised SIGPIPE with its
    // default action, the whole test process would end here.
    SocketPair pair;
    pair.peer.reset();
    EXPECT_EQ(guestFailureText(thrown<AXBridgeError>([&] { Connection::writeFrame(pair.host.get(), payload); })),
              "socket write failed: Broken pipe");
  }
  {
    SocketPair pair;
    // An empty payload is refused on the way out with the same frame size error that the reading
    // side gives for a zero length.
    EXPECT_EQ(guestFailureText(thrown<AXBridgeError>([&] { Connection::writeFrame(pair.host.get(), {}); })),
              "socket write failed: " + vn::IPCError(vn::IPCError::InvalidFrameSize{0}).description());
  }
  {
    // A close between frames is the end of a stream, not a failure; a frame before it is read.
    SocketPair pair;
    // The frame is already in the socket buffer when the peer closes, so the first read still
    // returns it whole; only the second meets the end of the stream and gives nullopt.
    vn::IPCSocket::writeFrame(pair.peer.get(), payload);
    pair.peer.reset();
    EXPECT_EQ(Connection::readFrameUnlessClosed(pair.host.get(), nullptr), payload);
    EXPECT_EQ(Connection::readFrameUnlessClosed(pair.host.get(), nullptr), std::nullopt);
  }
}

}  // namespace
