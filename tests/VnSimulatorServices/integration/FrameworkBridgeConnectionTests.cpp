#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SimulatorIPC/IPCFrame.h"
#include "SimulatorIPC/IPCListener.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::AXBridgeError;
using vn::BridgeRequest;
using vn::BridgeServiceScope;
using vn::Bytes;
using vn::SimulatorFrameworkBridgeConnection;
using vn::testing::runTask;
using vn::testing::thrown;

const BridgeRequest ping(vn::BridgeCommand::ping(), "request-1");

// The payload alone, with exit code 0; writeFrame adds the length header. The id has to be that of
// the request being answered, or the exchange fails as mismatched.
Bytes reply(const std::string& id) { return vn::BridgeResponse(id, vn::BridgeResult(0, std::nullopt, {})).encoded(); }

// A connection whose other end a test scripts on a thread of its own.
struct ScriptedGuest {
  ScriptedGuest() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The socket starts out with the standing window, so a later look at the timeout tells whether
    // an exchange with a window of its own has put it back.
    vn::IPCSocket::setTimeout(ends[0], SimulatorFrameworkBridgeConnection::standingWindowSeconds);
    connection = std::make_shared<SimulatorFrameworkBridgeConnection>(vnp::posix::Descriptor(ends[0]),
                                                                      vn::BridgeGuestOwnership::shared(std::nullopt));
    peer.reset(ends[1]);
  }
  // Some tests join the script themselves and others never start one, so only a joinable thread is
  // joined. This comes before the members go, because scripts use peer.
  ~ScriptedGuest() {
    if (script.joinable()) script.join();
  }
  // Bytes waiting unread at the guest's end.
  bool hasUnreadBytes() const {
    std::uint8_t byte = 0;
    // MSG_DONTWAIT makes this a snapshot: an empty socket gives -1 and a closed one 0, and both
    // count as nothing unread.
    return ::recv(peer.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  timeval receiveWindow() const {
    timeval window{};
    socklen_t size = sizeof window;
    ::getsockopt(connection->fileDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &window, &size);
    return window;
  }

  std::shared_ptr<SimulatorFrameworkBridgeConnection> connection;
  vnp::posix::Descriptor peer;
  std::thread script;
};

TEST(FrameworkBridgeConnectionTests, ARoundTripCarriesTheCallersBytesAndRestoresTheStandingWindow) {
  ScriptedGuest guest;
  const Bytes request = ping.encoded();
  guest.script = std::thread([&] {
    EXPECT_EQ(vn::IPCSocket::readFrame(guest.peer.get()), request);
    vn::IPCSocket::writeFrame(guest.peer.get(), reply("request-1"));
  });
  // 2.5 differs from the standing window in its seconds and in its fraction, so a timeout left
  // behind would show in tv_sec or tv_usec below.
  EXPECT_EQ(runTask(guest.connection->roundTrip(request, 2.5)), reply("request-1"));
  EXPECT_EQ(guest.receiveWindow().tv_sec, 30);
  EXPECT_EQ(guest.receiveWindow().tv_usec, 0);
}

TEST(FrameworkBridgeConnectionTests, AnExpiredWindowLeavesTheConnectionTerminalWithoutWritingAgain) {
  ScriptedGuest guest;
  // Takes the one request off the socket and ends without a reply. The peer stays open, so the
  // host runs into its window and not into an end of stream.
  guest.script = std::thread([&] { vn::IPCSocket::readFrame(guest.peer.get()); });
  const auto first = thrown<AXBridgeError>([&] { runTask(guest.connection->roundTrip(ping.encoded(), 0.2)); });
  ASSERT_TRUE(std::holds_alternative<AXBridgeError::GuestNotAnswering>(first.value()));
  EXPECT_EQ(std::get<AXBridgeError::GuestNotAnswering>(first.value()).after, 0.2);
  // Once the script is over, the first request is surely off the socket and nobody reads any more,
  // so bytes found later could only come from a second write.
  guest.script.join();

  // Asked without a window, yet it reports the same failure as the first call: the connection
  // keeps the error that ended it.
  const auto second = thrown<AXBridgeError>([&] { runTask(guest.connection->roundTrip(ping.encoded())); });
  EXPECT_EQ(second.description(), first.description());
  EXPECT_FALSE(guest.hasUnreadBytes());
}

TEST(FrameworkBridgeConnectionTests, AReplyToAnotherRequestIsAProtocolFailureAndTerminal) {
  ScriptedGuest guest;
  guest.script = std::thread([&] {
    vn::IPCSocket::readFrame(guest.peer.get());
    // A well-formed, successful reply whose only flaw is the id: "request-2" where "request-1" was
    // asked.
    vn::IPCSocket::writeFrame(guest.peer.get(), reply("request-2"));
  });
  const auto error = thrown<vn::BridgeProtocolError>([&] { runTask(guest.connection->roundTrip(ping.encoded())); });
  EXPECT_TRUE(std::holds_alternative<vn::BridgeProtocolError::MismatchedResponse>(error.value()));
  guest.script.join();
  // The stream can no longer be matched to requests, so the next call has to fail as well, before
  // it writes anything.
  thrown<vn::BridgeProtocolError>([&] { runTask(guest.connection->roundTrip(ping.encoded())); });
  EXPECT_FALSE(guest.hasUnreadBytes());
}

TEST(FrameworkBridgeConnectionTests, AnUnusableWindowIsRefusedAndTheConnectionStaysUsable) {
  ScriptedGuest guest;
  // NaN cannot be made into a timeout. It is refused before the request goes out, so the stream is
  // still in step and the exchange below can use it.
  thrown<vn::InvalidTimeIntervalError>(
      [&] { runTask(guest.connection->roundTrip(ping.encoded(), std::numeric_limits<double>::quiet_NaN())); });
  EXPECT_FALSE(guest.hasUnreadBytes());
  // A window of 0 is raised to the shortest one, which only an answer already waiting can meet.
  vn::IPCSocket::writeFrame(guest.peer.get(), reply("request-1"));
  // The reply is already in the socket's buffer, so it does not matter whether this thread or the
  // host runs first. The thread only takes the request off the socket.
  guest.script = std::thread([&] { vn::IPCSocket::readFrame(guest.peer.get()); });
  EXPECT_EQ(runTask(guest.connection->roundTrip(ping.encoded(), 0)), reply("request-1"));
}

TEST(FrameworkBridgeConnectionTests, ASendThatTakesNothingFailsTheExchangeAndTheStream) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  vnp::posix::Descriptor peer(ends[1]);
  std::atomic<int> sends = 0;
  // The last argument takes the place of the system's send. A result of 0 is neither progress nor
  // an error with an errno, so a loop that sends until all bytes are gone would never end if it
  // just tried again.
  auto connection = std::make_shared<SimulatorFrameworkBridgeConnection>(
      vnp::posix::Descriptor(ends[0]), vn::BridgeGuestOwnership::shared(std::nullopt), [&](int, const msghdr*, int) {
        ++sends;
        return ssize_t{0};
      });
  const auto exchange = thrown<AXBridgeError>([&] { runTask(connection->roundTrip(ping.encoded(), 2)); });
  EXPECT_EQ(exchange.description(),
            AXBridgeError(AXBridgeError::GuestFailure{"socket write returned 0"}).description());
  // One call shows that the 0 was taken as a failure at once and not retried.
  EXPECT_EQ(sends, 1);

  // The stream fails with the same words, but through a send of its own: the count goes from 1 to
  // 2, which a replay of the first failure would not do.
  vn::BufferedStream<vn::BridgeResult> results = connection->stream(ping);
  const auto stream = thrown<AXBridgeError>([&] { runTask(results.next()); });
  EXPECT_EQ(stream.description(), exchange.description());
  EXPECT_EQ(sends, 2);
}

TEST(FrameworkBridgeConnectionTests, CancellingARoundTripReturnsPromptly) {
  ScriptedGuest guest;
  // The guest reads the request and never answers; only the shutdown frees the blocked read.
  std::atomic<bool> requestRead = false;
  guest.script = std::thread([&] {
    vn::IPCSocket::readFrame(guest.peer.get());
    requestRead = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto handle = vn::spawn(vn::Strand(), guest.connection->roundTrip(ping.encoded()));
  // Cancelling only after the guest has the request makes sure that the send is over and the
  // cancellation meets the wait for the reply.
  ASSERT_TRUE(vn::testing::eventually([&] { return requestRead.load(); }));
  handle.cancel();
  EXPECT_TRUE(vn::testing::raisesCancellation([&] { runTask(handle.value()); }));
  // No window was given, so the read may block for the standing 30 seconds. A limit of 20 tells a
  // real wake-up from a read that merely timed out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(FrameworkBridgeConnectionTests, ARequestTooBigToSendAtOnceAndAReplyInPiecesStillMakeOneExchange) {
  ScriptedGuest guest;
  // Far more than a socket pair's buffer takes without waiting.
  const BridgeRequest big(
      vn::BridgeCommand::accessibility(vn::BridgeAXRequest::deviceSettingRead(std::string(4 << 20, 'a'))), "request-7");
  const Bytes request = big.encoded();
  // The guest has to read while the host is still sending: the request carries 4 << 20 = 4194304
  // characters, and a host with a full buffer can only go on once some are taken.
  guest.script = std::thread([&] {
    EXPECT_EQ(vn::IPCSocket::readFrame(guest.peer.get()), request);
    vn::IPCSocket::writeFrame(guest.peer.get(), reply("request-7"));
    // A small request, answered in two pieces.
    EXPECT_EQ(vn::IPCSocket::readFrame(guest.peer.get()), ping.encoded());
    const Bytes answer = reply("request-1");
    const auto header = vn::IPCFrame::header(static_cast<std::int64_t>(answer.size()));
    // Sends the 4 header bytes on their own, so the host knows the length of a reply whose payload
    // is not there yet and has to keep reading.
    ASSERT_EQ(::send(guest.peer.get(), header.data(), header.size(), 0), 4);
    // The guest is slow: the host finds the header alone first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::send(guest.peer.get(), answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
  });
  EXPECT_EQ(runTask(guest.connection->roundTrip(request, 10)), reply("request-7"));
  // Uses the same connection again. If the large exchange had left bytes behind, this reply would
  // be read from the wrong place.
  EXPECT_EQ(runTask(guest.connection->roundTrip(ping.encoded(), 10)), reply("request-1"));
  EXPECT_EQ(guest.receiveWindow().tv_sec, 30);
}

TEST(FrameworkBridgeConnectionTests, ExchangesAskedTogetherGoOneAfterAnother) {
  ScriptedGuest guest;
  std::atomic<bool> overlapped = false;
  guest.script = std::thread([&] {
    for (int answered = 0; answered < 2; ++answered) {
      const Bytes frame = vn::IPCSocket::readFrame(guest.peer.get());
      // The other request must not be on its way before this one is answered: the guest gives the
      // host the time to send it too early.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Between reading one request and answering it, unread bytes can only be the other request
      // sent too early.
      if (guest.hasUnreadBytes()) overlapped = true;
      // The id is taken from the frame itself, so the script works whichever of the two requests
      // comes first.
      vn::IPCSocket::writeFrame(guest.peer.get(), reply(*BridgeRequest::identity(frame)));
    }
  });
  const BridgeRequest first(vn::BridgeCommand::ping(), "first");
  const BridgeRequest second(vn::BridgeCommand::ping(), "second");
  // Each call gets a strand of its own, so it is the connection and not a shared strand that has
  // to keep them apart.
  auto one = vn::spawn(vn::Strand(), guest.connection->roundTrip(first.encoded(), 10));
  auto two = vn::spawn(vn::Strand(), guest.connection->roundTrip(second.encoded(), 10));
  EXPECT_EQ(runTask(one.value()), reply("first"));
  EXPECT_EQ(runTask(two.value()), reply("second"));
  guest.script.join();
  EXPECT_FALSE(overlapped);
}

// Counts the attempts and connects once `connects` says so.
struct CountingAttempt {
  // Shared, so the attempts made through a copied function are counted where the test can see
  // them.
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  std::function<bool()> connects = [] { return false; };

  // Copies connects as it is now: a test has to set it before it calls connect. The count goes up
  // before connects is asked, so a condition on the count sees the current attempt included.
  SimulatorFrameworkBridgeConnection::ConnectAttempt function() const {
    return [count = count, connects = connects](const std::string&) -> std::optional<vnp::posix::Descriptor> {
      ++*count;
      if (!connects()) return std::nullopt;
      int ends[2];
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
      ::close(ends[1]);
      // The far end is closed already, which is enough for tests that only ask whether a
      // descriptor came back.
      return vnp::posix::Descriptor(ends[0]);
    };
  }
};

// Runs the script to its end before returning, so connect is given a guest that is already dead
// and the tests need not race with its exit.
vn::RunningSubprocess hostGuest(const std::string& script) {
  auto running = runTask(vn::launch(vn::Subprocess{"/bin/sh", {"-c", script}},
                                    std::make_shared<vn::HostSubprocessLauncher>(), vn::Subprocess::Output<>::closed(),
                                    vn::Subprocess::Output<>::closed(), vn::Subprocess::Input::closed(), nullptr));
  runTask(running.terminationStatus());
  return running;
}

vnp::posix::Descriptor connect(const std::string& path, double timeout, std::optional<vn::RunningSubprocess> guest,
                               BridgeServiceScope scope, const CountingAttempt& attempt,
                               std::shared_ptr<const vn::Clock> clock = vn::continuousClock()) {
  return runTask(
      SimulatorFrameworkBridgeConnection::connect(path, timeout, guest, scope, attempt.function(), std::move(clock)));
}

// A clock that each pause moves on by what was asked, at once, so the count of attempts does not
// hang on how busy the machine is.
std::shared_ptr<vn::testing::ManualClock> steppingClock() {
  auto clock = std::make_shared<vn::testing::ManualClock>();
  clock->skipSleeps();
  return clock;
}

TEST(FrameworkBridgeConnectionTests, ConnectChecksThePathLengthBeforeAnyAttempt) {
  CountingAttempt attempt;
  // The slash and 103 letters make 104 characters, which is refused; 103 in all, further down, is
  // the longest path accepted. The count of 0 shows that the check comes before the first attempt.
  const auto tooLong = thrown<AXBridgeError>(
      [&] { connect("/" + std::string(103, 'a'), 1, std::nullopt, BridgeServiceScope::shared, attempt); });
  ASSERT_TRUE(std::holds_alternative<AXBridgeError::SocketPathTooLong>(tooLong.value()));
  EXPECT_EQ(std::get<AXBridgeError::SocketPathTooLong>(tooLong.value()).limit, 104);
  EXPECT_EQ(*attempt.count, 0);

  attempt.connects = [] { return true; };
  EXPECT_TRUE(connect("/" + std::string(102, 'a'), 1, std::nullopt, BridgeServiceScope::shared, attempt));
  EXPECT_EQ(*attempt.count, 1);
}

TEST(FrameworkBridgeConnectionTests, ConnectTriesEveryTenthOfASecondUntilTheDeadline) {
  const auto clock = steppingClock();
  CountingAttempt attempt;
  const auto error = thrown<AXBridgeError>(
      [&] { connect("/nowhere.sock", 0.25, std::nullopt, BridgeServiceScope::exclusive, attempt, clock); });
  EXPECT_EQ(error.description(),
            AXBridgeError(AXBridgeError::GuestFailure{"timed out connecting to the serve socket at /nowhere.sock"})
                .description());
  // Attempts fall at 0, 0.1 and 0.2 seconds. The third pause is a full tenth too, not cut to the
  // 0.05 left, and ends at 0.3, past the deadline of 0.25, so no fourth attempt follows.
  EXPECT_EQ(*attempt.count, 3);
  EXPECT_EQ(clock->sleepsTaken(), std::vector<vn::Clock::Duration>(3, std::chrono::milliseconds(100)));
}

TEST(FrameworkBridgeConnectionTests, AGuestThatDiesBeforeBindingEndsTheWait) {
  struct Case {
    std::string script;
    BridgeServiceScope scope;
    std::optional<std::int64_t> signal;
    std::optional<std::int64_t> exitCode;
  };
  // An exclusive guest counts as dead even after exit 0, while a shared one does so here after a
  // failure or a signal. In the last script $$ is the shell's own pid, so the signal is set and
  // the exit code stays empty.
  for (const Case& c : {Case{"exit 0", BridgeServiceScope::exclusive, std::nullopt, 0},
                        Case{"exit 3", BridgeServiceScope::shared, std::nullopt, 3},
                        Case{"kill -9 $$", BridgeServiceScope::shared, 9, std::nullopt}}) {
    const vn::RunningSubprocess guest = hostGuest(c.script);
    CountingAttempt attempt;
    // Runs on the real clock with 30 seconds to spare, so it is the death and not the deadline
    // that ends the wait.
    const auto error = thrown<AXBridgeError>([&] { connect("/nowhere.sock", 30, guest, c.scope, attempt); });
    const auto* died = std::get_if<AXBridgeError::GuestDiedBeforeBinding>(&error.value());
    ASSERT_NE(died, nullptr) << c.script << ": " << error.description();
    EXPECT_EQ(died->pid, guest.processIdentifier);
    EXPECT_EQ(died->signal, c.signal) << c.script;
    EXPECT_EQ(died->exitCode, c.exitCode) << c.script;
    EXPECT_EQ(died->path, "/nowhere.sock");
    // The first attempt and the last one.
    EXPECT_EQ(*attempt.count, 2) << c.script;
  }
}

TEST(FrameworkBridgeConnectionTests, ASharedGuestThatExitsCleanlyLeavesTheSocketToAnother) {
  const vn::RunningSubprocess guest = hostGuest("exit 0");
  CountingAttempt waiting;
  thrown<AXBridgeError>(
      [&] { connect("/nowhere.sock", 0.25, guest, BridgeServiceScope::shared, waiting, steppingClock()); });
  // The same three attempts as with no guest at all: exit 0 in the shared scope does not cut the
  // wait short, because another guest may be serving the path.
  EXPECT_EQ(*waiting.count, 3);

  // The final attempt after a death still wins.
  CountingAttempt late;
  // Attempt 1 sees a count of 1 and fails. The guest is found dead, and attempt 2 sees 2 and
  // connects, so a socket is returned in place of the death error.
  late.connects = [count = late.count] { return *count >= 2; };
  EXPECT_TRUE(connect("/nowhere.sock", 30, guest, BridgeServiceScope::exclusive, late));
}

TEST(FrameworkBridgeConnectionTests, ConnectsToARealListenerAndRoundTrips) {
  vn::testing::ScratchDirectory scratch;
  const std::string path = scratch.path() + "/guest.sock";
  // Bound before anyone connects, so the client finds the path at once even if the server thread
  // has not reached accept.
  const auto listener = vn::IPCListener::bind(path, 4);
  std::thread server([&] {
    vnp::posix::Descriptor accepted(::accept(listener->fileDescriptor(), nullptr, nullptr));
    const Bytes request = vn::IPCSocket::readFrame(accepted.get());
    vn::IPCSocket::writeFrame(accepted.get(), reply(*BridgeRequest::identity(request)));
  });
  auto descriptor = runTask(SimulatorFrameworkBridgeConnection::connect(
      path, 5, std::nullopt, BridgeServiceScope::shared, SimulatorFrameworkBridgeConnection::attemptConnect));
  // connect hands back a bare descriptor; the connection takes it over by move.
  auto connection = std::make_shared<SimulatorFrameworkBridgeConnection>(
      std::move(descriptor), vn::BridgeGuestOwnership::shared(std::nullopt));
  EXPECT_EQ(runTask(connection->roundTrip(ping.encoded(), 5)), reply("request-1"));
  // The thread uses the listener by reference, so it has to end before the listener does.
  server.join();
}

}  // namespace
