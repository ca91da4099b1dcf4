// The stand-in debug server against a real stopped host process: it attaches with ptrace, speaks
// gdb-remote over loopback TCP, resumes, detaches and refuses what it cannot serve.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "VnControlCore/Processes/ProcessFetcher.h"
#include "standin/common/GdbRemoteReader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackPort.h"

namespace {

using vn::testing::eventually;
using vn::testing::freeLoopbackPort;
using namespace std::chrono_literals;
using vn::testing::ChildProcess;

// Joined to the path at compile time, so VN_BUILD_DIR has to be a string literal.
const std::string kServer =
    VN_BUILD_DIR "/platform-root/Applications/Xcode.app/Contents/SharedFrameworks/LLDB.framework/Resources/debugserver";

// One blocking loopback connection to the debug server. Its lifetime is part of the tests:
// destroying a Client closes the connection, and the server is expected to let go of its target
// then.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server was only just started and may not be listening yet, so connecting is retried.
    // Each try takes a new socket, because one whose connect failed cannot be relied on for
    // another, and closes the last one first.
    eventually([&] {
      if (socket_ >= 0) ::close(socket_);
      socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
      return ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    });
  }
  ~Client() { ::close(socket_); }
  // Returns void because ASSERT_EQ needs that. A write that takes fewer bytes than given counts as
  // a failure.
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(socket_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  // Reads until `expected` bytes have arrived (or the connection ends).
  std::string receive(std::size_t expected) {
    std::string received;
    char buffer[256];
    while (received.size() < expected) {
      // Asks for no more than is still missing, so bytes of a later reply stay in the socket for
      // the next call.
      const ssize_t count = ::read(socket_, buffer, std::min(sizeof buffer, expected - received.size()));
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
  }
  // Sends one packet and reads as many bytes as the acknowledgement and the expected reply take;
  // the caller compares them. For "S13" that is "+" and "$S13#b7", 8 bytes.
  std::string exchange(const std::string& payload, const std::string& reply) {
    send(vnsim::GdbRemoteReader::frame(payload));
    const std::string expected = "+" + vnsim::GdbRemoteReader::frame(reply);
    return receive(expected.size());
  }

 private:
  int socket_ = -1;
};

TEST(DebugServerTests, AttachesResumesAndDetachesOverLoopback) {
  // The shell stops itself, and once resumed it becomes sleep under the same process id, so the id
  // stays good for the whole test.
  ChildProcess target("/bin/sh", {"-c", "kill -STOP $$; exec sleep 60"});
  vn::ProcessFetcher fetcher;
  ASSERT_TRUE(eventually([&] { return fetcher.isProcessStopped(target.pid()); }));
  const std::uint16_t port = freeLoopbackPort();
  ChildProcess server(kServer, {"127.0.0.1:" + std::to_string(port), "--attach", std::to_string(target.pid())});
  Client client(port);
  // Checked at once and without a retry: by the time the server takes a connection it must already
  // have attached.
  EXPECT_TRUE(fetcher.isDebuggerAttached(target.pid()));

  client.send("junk");  // bytes before a packet are skipped
  EXPECT_EQ(client.exchange("qSupported:xmlRegisters=i386", "PacketSize=10000"),
            "+" + vnsim::GdbRemoteReader::frame("PacketSize=10000"));
  // 0x13 is 19, the number of SIGSTOP on Linux, the signal with which the shell stopped itself.
  EXPECT_EQ(client.exchange("?", "S13"), "+" + vnsim::GdbRemoteReader::frame("S13"));
  // An empty reply is how the protocol says a request is not supported; the checksum of nothing is
  // 00.
  EXPECT_EQ(client.exchange("vCont?", ""), "+$#00");
  // "?" sums to 3f, so the checksum 00 is wrong. The server answers with "-" and no packet, hence
  // the single byte read.
  client.send("$?#00");
  EXPECT_EQ(client.receive(1), "-");

  // The reply comes right away, not when the target next stops, and the target runs on with the
  // debugger still attached.
  EXPECT_EQ(client.exchange("c", "OK"), "+" + vnsim::GdbRemoteReader::frame("OK"));
  EXPECT_TRUE(eventually([&] { return !fetcher.isProcessStopped(target.pid()); }));
  EXPECT_TRUE(fetcher.isDebuggerAttached(target.pid()));

  EXPECT_EQ(client.exchange("D", "OK"), "+" + vnsim::GdbRemoteReader::frame("OK"));
  EXPECT_TRUE(eventually([&] { return !fetcher.isDebuggerAttached(target.pid()); }));
  EXPECT_TRUE(fetcher.isProcessRunning(target.pid()));
  // After the detach the server is expected to end by itself with status 0, while the target lives
  // on.
  const int status = server.waitForExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DebugServerTests, AClosedConnectionDetachesAndKillEndsTheProcess) {
  ChildProcess target("/bin/sh", {"-c", "kill -STOP $$; exec sleep 60"});
  vn::ProcessFetcher fetcher;
  ASSERT_TRUE(eventually([&] { return fetcher.isProcessStopped(target.pid()); }));
  std::uint16_t port = freeLoopbackPort();
  {
    // The first server lives in a scope of its own and must have detached before the second
    // attaches, since a process can have one tracer at a time.
    ChildProcess server(kServer, {"127.0.0.1:" + std::to_string(port), "--attach", std::to_string(target.pid())});
    { Client client(port); }
    EXPECT_TRUE(eventually([&] { return !fetcher.isDebuggerAttached(target.pid()); }));
  }
  port = freeLoopbackPort();
  ChildProcess server(kServer, {"127.0.0.1:" + std::to_string(port), "--attach", std::to_string(target.pid())});
  Client client(port);
  // A kill gets the acknowledgement and no reply packet is awaited, so one byte is read and the
  // result is seen on the process itself.
  client.send(vnsim::GdbRemoteReader::frame("k"));
  EXPECT_EQ(client.receive(1), "+");
  EXPECT_TRUE(eventually([&] { return !fetcher.isProcessRunning(target.pid()); }));
}

TEST(DebugServerTests, AFailedAttachOrBindEndsWithStatusOne) {
  // The id is far above the highest that Linux hands out, 4194304, so no real process can be hit
  // by it.
  auto missing = vn::testing::runCommand({kServer, "127.0.0.1:1", "--attach", "999999999"}, 10s);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errorOutput.find("could not attach to process 999999999"), std::string::npos);
  auto usage = vn::testing::runCommand({kServer, "127.0.0.1:0", "--attach", "1"}, 10s);
  EXPECT_EQ(usage.status, 1);
}

}  // namespace
