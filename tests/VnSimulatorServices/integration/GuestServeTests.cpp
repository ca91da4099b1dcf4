// The guest in serve mode, run as a host child in a scratch folder that stands for its device's
// data folder: what the host's connections rely on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "SimulatorIPC/IPCFrame.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::BridgeRequest;
using vn::BridgeServiceScope;
using vn::Bytes;
using vn::SimulatorFrameworkBridgeConnection;
using Transport = vn::SimulatorFrameworkBridgePersistentTransport;
using vn::testing::GuestFixture;
using vn::testing::runTask;

// Runs real guests against one scratch folder per test. The usual order is start, then connect,
// which waits until the guest has bound its socket, then ask, and endOf for the exit status.
// Guests started in the same test share the folder, and with it the default socket path and the
// journal, so journal checks see the events of all of them.
class GuestServe : public ::testing::Test {
 protected:
  // start and connect both take the path from here, so a test that wants another one has to set
  // socketPath_ before it starts the guest.
  std::string socketPath() const { return socketPath_.empty() ? scratch_.path() + "/guest.sock" : socketPath_; }

  vn::RunningSubprocess start(const std::vector<std::string>& options) {
    // The words after the script become $0 ("sh"), $1 (the folder) and, after the shift, the
    // guest's command line, so paths need no quoting. exec puts the guest in the shell's place
    // under the same pid, so signals and the exit status are the guest's own.
    std::string script = "cd \"$1\" && shift && exec \"$@\"";
    std::vector<std::string> arguments{"-c",
                                       script,
                                       "sh",
                                       scratch_.path(),
                                       GuestFixture::resourcesDirectory() + "/SimulatorFrameworkBridge-iOS",
                                       "serve",
                                       socketPath()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto guest =
        runTask(vn::launch(vn::Subprocess{"/bin/sh", arguments}, std::make_shared<vn::HostSubprocessLauncher>(),
                           vn::Subprocess::Output<>::nullDevice(), vn::Subprocess::Output<>::nullDevice(),
                           vn::Subprocess::Input::closed(), nullptr));
    // Kept for TearDown, so a test may stop at a failed assertion and leave its guest running.
    started_.push_back(guest);
    return guest;
  }

  std::shared_ptr<SimulatorFrameworkBridgeConnection> connect(const vn::RunningSubprocess& guest) {
    // The exclusive scope makes a guest that exits before binding fail the test at once, even with
    // exit code 0, where the shared scope would wait out the 10 seconds.
    auto descriptor = runTask(SimulatorFrameworkBridgeConnection::connect(
        socketPath(), 10, guest, BridgeServiceScope::exclusive, SimulatorFrameworkBridgeConnection::attemptConnect));
    return std::make_shared<SimulatorFrameworkBridgeConnection>(std::move(descriptor),
                                                                vn::BridgeGuestOwnership::privateToThisHost(guest));
  }

  static vn::BridgeResult ask(SimulatorFrameworkBridgeConnection& connection, const vn::BridgeCommand& command) {
    // One fixed id is enough, because each call waits for its answer before the next one starts.
    const BridgeRequest request(command, "request-1");
    return vn::BridgeResponse::decode(runTask(connection.roundTrip(request.encoded(), 5)), request).result();
  }

  // Waits at most 10 seconds. An empty result is unequal to every status, so comparing it with
  // exited(0) fails as it should.
  std::optional<vn::TerminationStatus> endOf(const vn::RunningSubprocess& guest) {
    return runTask(guest.terminationStatus(10));
  }

  // Joins event and detail with a space and skips lines without an event. An empty detail leaves
  // the space at the end, hence "accepted " in the expected list.
  std::vector<std::string> journalEvents() {
    std::vector<std::string> events;
    for (const auto& line : GuestFixture::journal(scratch_.path())) {
      if (line.contains("event"))
        events.push_back(line["event"].get<std::string>() + " " + line["detail"].get<std::string>());
    }
    return events;
  }

  // Runs before the members are destroyed, so no guest is still at work in the scratch folder when
  // that goes.
  void TearDown() override {
    for (const auto& guest : started_) runTask(guest.terminate(SIGKILL, 1));
  }

  vn::testing::ScratchDirectory scratch_;
  std::vector<vn::RunningSubprocess> started_;
  // Where the guest listens when not in the scratch folder.
  std::string socketPath_;
};

TEST_F(GuestServe, AnswersRequestsUntilToldToShutDownThenRemovesItsSocket) {
  const auto guest = start({"--idle-timeout", "60"});
  auto connection = connect(guest);
  EXPECT_EQ(ask(*connection, vn::BridgeCommand::ping()).exitCode(), 0);
  EXPECT_EQ(ask(*connection, vn::BridgeCommand::ping()).exitCode(), 0);
  // The shutdown request gets its own answer before the guest ends, so the host can tell that it
  // arrived.
  EXPECT_EQ(ask(*connection, vn::BridgeCommand::shutdown()).exitCode(), 0);
  EXPECT_EQ(endOf(guest), vn::TerminationStatus::exited(0));
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  // The lock file outlives the guest; only the socket is removed.
  EXPECT_TRUE(std::filesystem::exists(socketPath() + ".lock"));
  // A single "accepted " before three requests shows that they all went over one connection.
  EXPECT_EQ(journalEvents(), (std::vector<std::string>{"accepted ", "request ping", "request ping", "request shutdown",
                                                       "ended shutdown"}));
}

TEST_F(GuestServe, AnUndecodableRequestIsAnsweredWhenItsIdCanBeReadAndTheGuestServesOn) {
  const auto guest = start({"--idle-timeout", "60"});
  auto connection = connect(guest);
  const std::string wrongVersion = R"({"version":4,"id":"request-9","command":{"ping":{}}})";
  // Written straight to the descriptor, past roundTrip, so the bytes go out as they are and the
  // connection object can still be used for the ping below.
  vn::IPCSocket::writeFrame(connection->fileDescriptor(), Bytes(wrongVersion.begin(), wrongVersion.end()));
  const Bytes reply = vn::IPCSocket::readFrame(connection->fileDescriptor());
  const auto answered = vn::BridgeResponse::decode(reply, BridgeRequest(vn::BridgeCommand::ping(), "request-9"));
  EXPECT_EQ(answered.result().exitCode(), 2);
  EXPECT_TRUE(answered.result().error().has_value());
  // The same connection answers again, so the refused request did not cost the client its place.
  EXPECT_EQ(ask(*connection, vn::BridgeCommand::ping()).exitCode(), 0);

  // Without a readable id there is nobody to answer: the connection closes, the guest serves on.
  const std::string noId = "[1,2]";
  vn::IPCSocket::writeFrame(connection->fileDescriptor(), Bytes(noId.begin(), noId.end()));
  EXPECT_EQ(SimulatorFrameworkBridgeConnection::readFrameUnlessClosed(connection->fileDescriptor(), nullptr),
            std::nullopt);
  // This takes a new connection, since the guest has closed the old one.
  EXPECT_EQ(ask(*connect(guest), vn::BridgeCommand::ping()).exitCode(), 0);
}

TEST_F(GuestServe, EndsWhenIdleOnDisconnectOrOnSIGTERM) {
  {
    // A client that connects and says nothing counts as idle.
    const auto guest = start({"--idle-timeout", "1"});
    // Held in a variable to the end of the block: if it were dropped, the guest would see a
    // disconnect and not an idle client.
    auto connection = connect(guest);
    EXPECT_EQ(endOf(guest), vn::TerminationStatus::exited(0));
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
  }
  {
    const auto guest = start({"--idle-timeout", "60", "--exit-on-disconnect", "1"});
    // The connection is a temporary that goes at the end of this statement, and that is the
    // disconnect which ends the guest. The idle timeout of 60 seconds cannot be the cause within
    // the 10 that endOf waits.
    EXPECT_EQ(ask(*connect(guest), vn::BridgeCommand::ping()).exitCode(), 0);
    EXPECT_EQ(endOf(guest), vn::TerminationStatus::exited(0));
  }
  {
    const auto guest = start({"--idle-timeout", "60"});
    auto connection = connect(guest);
    guest.sendSignal(SIGTERM);
    EXPECT_EQ(endOf(guest), vn::TerminationStatus::exited(0));
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
  }
  // The three guests ran one after another in the same folder, so this one journal holds all their
  // endings, and each reason has to appear exactly once.
  const auto events = journalEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "ended idle"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "ended disconnected"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "ended terminated"), 1);
}

TEST_F(GuestServe, ASecondGuestLeavesThePathToTheFirstAndItsClientIsBusyMeanwhile) {
  const auto first = start({"--idle-timeout", "60"});
  // Connecting first makes sure that the first guest owns the path before the second one starts.
  auto held = connect(first);
  const auto second = start({"--idle-timeout", "60"});
  // The second guest gives way with exit code 0, the status that lets a host connecting in the
  // shared scope go on waiting for the socket.
  EXPECT_EQ(endOf(second), vn::TerminationStatus::exited(0));

  // One connection at a time: a second client's ping goes unanswered, so it finds the guest busy.
  const auto found = runTask(Transport::runningBridge(socketPath()));
  EXPECT_TRUE(std::holds_alternative<Transport::RunningBridge::Busy>(found.value));
  // Dropping the held connection frees the guest for the next client, so the same probe now gets
  // its answer.
  held.reset();
  const auto adopted = runTask(Transport::runningBridge(socketPath()));
  EXPECT_TRUE(std::holds_alternative<Transport::RunningBridge::Adopted>(adopted.value));
}

TEST_F(GuestServe, ProbingFindsNothingWithoutAListener) {
  const auto missing = runTask(Transport::runningBridge(socketPath()));
  EXPECT_TRUE(std::holds_alternative<Transport::RunningBridge::Absent>(missing.value));

  // A socket file whose server is gone.
  {
    // Bound but never listening. Closing the descriptor at the end of the block does not remove
    // the file, so the probe finds a path with nobody behind it.
    vnp::posix::Descriptor stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = vn::IPCSocket::address(socketPath());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const auto stale = runTask(Transport::runningBridge(socketPath()));
  EXPECT_TRUE(std::holds_alternative<Transport::RunningBridge::Absent>(stale.value));
}

TEST_F(GuestServe, AConnectionFromAnotherUserIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A socket everyone may reach, as only a careless host would leave it: the guest's own check of
  // its peer is what stands.
  char directory[] = "/tmp/vn-foreign-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  // mkdtemp gives access to the owner only; the other user has to be able to pass through the
  // folder to reach the socket.
  ASSERT_EQ(::chmod(directory, 0755), 0);
  socketPath_ = std::string(directory) + "/guest.sock";
  const auto guest = start({"--idle-timeout", "60"});
  // Waits until the guest has bound, because the chmod below needs the socket file. The connection
  // is dropped at once, since the guest serves one client at a time.
  connect(guest).reset();
  ASSERT_EQ(::chmod(socketPath().c_str(), 0777), 0);

  const BridgeRequest ping(vn::BridgeCommand::ping(), "request-1");
  const Bytes payload = ping.encoded();
  // The frame and the address are built before the fork, because the child must not allocate
  // memory.
  auto frame = vn::IPCFrame::header(static_cast<std::int64_t>(payload.size()));
  Bytes bytes(frame.begin(), frame.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the rest is zero already, so the path
  // always ends in a zero.
  std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
  const pid_t stranger = ::fork();
  // The child changes its group ids first, as it may no longer do so once it has given up root.
  // Exit codes 10 to 13 tell which step failed, and the status is printed by the check below.
  if (stranger == 0) {
    // Only async-signal-safe calls from here on.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(10);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // The guest may have closed before the frame is out.
    if (::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0 && errno != EPIPE && errno != ECONNRESET) {
      ::_exit(12);
    }
    std::uint8_t byte = 0;
    // Closed with our frame unread: an end of stream, or a reset for the bytes it dropped.
    const ssize_t got = ::read(socket, &byte, 1);
    ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(stranger, &status, 0), stranger);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The guest serves its own user on.
  auto connection = connect(guest);
  EXPECT_EQ(ask(*connection, vn::BridgeCommand::ping()).exitCode(), 0);
  const auto events = journalEvents();
  // The journal names the refused user's id, which shows that the guest itself turned the stranger
  // away and not the file permissions.
  EXPECT_NE(std::find(events.begin(), events.end(), "refused 65534"), events.end());
  // This folder lies outside the scratch folder, so the test removes it itself.
  std::filesystem::remove_all(directory);
}

}  // namespace
