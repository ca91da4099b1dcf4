/*
 * Checks the parts of the persistent transport that need no real guest process: the command line
 * for a serving guest, and the verdict a probe gives on a connected peer. The probe gets one end
 * of a socket pair while a thread at the other end reads its ping and answers as scripted. The
 * verdict is read from the returned variant, and what became of the probe's descriptor from the
 * sockets themselves.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"

namespace {

using vn::BridgeServiceScope;
using Transport = vn::SimulatorFrameworkBridgePersistentTransport;
using Strings = std::vector<std::string>;

TEST(PersistentTransportTests, ServeCommandLines) {
  EXPECT_EQ(Transport::serveArguments("/d/A.sock", BridgeServiceScope::shared, 300),
            (Strings{"serve", "/d/A.sock", "--idle-timeout", "300"}));
  // Only the exclusive scope adds the option that ends the guest when its client goes.
  EXPECT_EQ(Transport::serveArguments("/d/B.sock", BridgeServiceScope::exclusive, 300),
            (Strings{"serve", "/d/B.sock", "--idle-timeout", "300", "--exit-on-disconnect", "1"}));
}

// A guest at the other end of a socket pair answering the probe's ping as told.
struct PingedGuest {
  enum class Answer { success, failure, late, garbage, silence };

  explicit PingedGuest(Answer answer) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    host.reset(ends[0]);
    peer.reset(ends[1]);
    // Started last, since the thread uses peer through this object, which must not move while the
    // script runs.
    script = std::thread([this, answer] {
      const vn::Bytes frame = vn::IPCSocket::readFrame(peer.get());
      const vn::BridgeRequest ping = vn::BridgeRequest::decode(frame);
      EXPECT_EQ(ping.command().kind(), vn::BridgeCommand::Case::ping);
      const auto result = vn::BridgeResult(answer == Answer::failure ? 1 : 0, std::nullopt, {});
      // Leaves peer open, so the probe meets a quiet socket and not an end of stream.
      if (answer == Answer::silence) return;
      if (answer == Answer::late) hostClosed();  // answers once the probe has given up
      const vn::Bytes reply =
          answer == Answer::garbage ? vn::Bytes{'n', 'o'} : vn::BridgeResponse(ping, result).encoded();
      try {
        vn::IPCSocket::writeFrame(peer.get(), reply);
      } catch (const vn::IPCError&) {
        // The probe gave up first.
      }
    });
  }
  ~PingedGuest() { script.join(); }

  // The probe closed its end: the guest reads the end of the stream.
  bool hostClosed() const {
    pollfd entry{peer.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return false;
    std::uint8_t byte = 0;
    // Peeking takes nothing off the stream, so the script and the test can both ask. Only 0 means
    // the end; a waiting byte gives 1 and an error -1.
    return ::recv(peer.get(), &byte, 1, MSG_PEEK) == 0;
  }

  vnp::posix::Descriptor host;
  vnp::posix::Descriptor peer;
  std::thread script;
};

TEST(PersistentTransportTests, APingAnsweredWithSuccessAdoptsTheGuestWithTheStandingWindow) {
  PingedGuest guest(PingedGuest::Answer::success);
  // Noted before the move empties the holder, to show that this same descriptor is adopted.
  const int descriptor = guest.host.get();
  auto found = Transport::probe(std::move(guest.host));
  auto* adopted = std::get_if<Transport::RunningBridge::Adopted>(&found.value);
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(adopted->fileDescriptor.get(), descriptor);
  timeval window{};
  socklen_t size = sizeof window;
  ::getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &window, &size);
  EXPECT_EQ(window.tv_sec, 30);
  EXPECT_EQ(window.tv_usec, 0);
}

TEST(PersistentTransportTests, AnyOtherAnswerMakesTheGuestBusyAndClosesTheProbe) {
  for (const auto answer : {PingedGuest::Answer::failure, PingedGuest::Answer::late, PingedGuest::Answer::garbage,
                            PingedGuest::Answer::silence}) {
    PingedGuest guest(answer);
    const auto found = Transport::probe(std::move(guest.host));
    EXPECT_TRUE(std::holds_alternative<Transport::RunningBridge::Busy>(found.value)) << static_cast<int>(answer);
    EXPECT_TRUE(guest.hostClosed()) << static_cast<int>(answer);
  }
}

}  // namespace
