// Frames, sockets, listeners and socket directories against the real kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCListener.h"
#include "SimulatorIPC/IPCSocket.h"
#include "tests/support/Pipe.h"
#include "tests/support/SanitizerSymbolizer.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;
namespace fs = std::filesystem;

using vn::testing::thrown;

// The symbolizer is started ahead of the count, so that its start does not fall between two counts
// and look like a leak. The iterator's own descriptor on /proc/self/fd is counted too, so only the
// difference between two results means anything.
std::size_t openDescriptorCount() {
  vn::testing::startSanitizerSymbolizer();
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// lstat reports on a link itself, not on its target. The mask keeps the setuid, setgid and sticky
// bits, so a comparison with 0700 also fails when one of those is set.
mode_t permissions(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A short directory under /tmp, so socket paths stay far below the address limit.
class IPCSocketTests : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : descriptors_) ::close(fd);
  }
  // Both ends go on the list that TearDown closes. A test that wants one closed earlier must use
  // closeNow, not ::close.
  std::pair<int, int> socketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    descriptors_.push_back(fds[0]);
    descriptors_.push_back(fds[1]);
    return {fds[0], fds[1]};
  }
  // Takes the descriptor off the list as well: the kernel hands freed numbers out again, so a
  // second close in TearDown could hit a descriptor that belongs to something else.
  void closeNow(int fd) {
    ::close(fd);
    std::erase(descriptors_, fd);
  }
  std::string path(const std::string& name) const { return scratch_ / name; }

  vn::testing::ScratchDirectory scratch_ = vn::testing::ScratchDirectory::shortPath("ipc");
  std::vector<int> descriptors_;
};

TEST_F(IPCSocketTests, FramesTravelWhole) {
  auto [a, b] = socketPair();
  Bytes large(3 * 1024 * 1024);
  // The values repeat only every 256 bytes, so a piece that is lost or doubled shows as a mismatch
  // unless its length is a multiple of 256.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  // The writer needs its own thread: 3 MiB is more than a socket buffer normally holds, so the
  // write blocks until the reads below drain it. Two frames in a row also show that the first read
  // stops at its frame's end.
  std::thread writer([&, a = a] {
    IPCSocket::writeFrame(a, Bytes{42});
    IPCSocket::writeFrame(a, large);
  });
  EXPECT_EQ(IPCSocket::readFrame(b), Bytes{42});
  EXPECT_EQ(IPCSocket::readFrame(b), large);
  writer.join();

  EXPECT_EQ(thrown<IPCError>([&, a = a] { IPCSocket::writeFrame(a, Bytes{}); }),
            IPCError(IPCError::InvalidFrameSize{0}));
  // writeFrame refuses an empty payload, so a header that announces zero bytes has to be sent by
  // hand to reach the check in readFrame.
  const std::uint8_t zero[] = {0, 0, 0, 0};
  ASSERT_EQ(::send(a, zero, 4, 0), 4);
  EXPECT_EQ(thrown<IPCError>([&, b = b] { IPCSocket::readFrame(b); }), IPCError(IPCError::InvalidFrameSize{0}));
}

TEST_F(IPCSocketTests, PartialFrameThenCloseIsClosed) {
  auto [a, b] = socketPair();
  // The header announces 10 bytes and five follow, so the end of the stream falls inside the
  // payload. That must come out as Closed, not as a short frame.
  const std::uint8_t partial[] = {0, 0, 0, 10, 1, 2, 3, 4, 5};
  ASSERT_EQ(::send(a, partial, sizeof partial, 0), static_cast<ssize_t>(sizeof partial));
  closeNow(a);
  EXPECT_EQ(thrown<IPCError>([&, b = b] { IPCSocket::readFrame(b); }), IPCError(IPCError::Closed{}));
}

TEST_F(IPCSocketTests, SilentPeerTimesOut) {
  auto [a, b] = socketPair();
  // The other end stays open for the whole test; if it were closed, the read would end with Closed
  // instead of TimedOut.
  IPCSocket::setTimeout(b, 1);
  const auto start = std::chrono::steady_clock::now();
  IPCError error = thrown<IPCError>([&, b = b] { IPCSocket::readFrame(b); });
  EXPECT_EQ(error, IPCError(IPCError::TimedOut{}));
  EXPECT_EQ(error.description(), "socket timed out");
  // 900 ms rather than the full second leaves room for timer rounding, yet still catches a read
  // that gives up at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  (void)a;
}

TEST_F(IPCSocketTests, WritingToAClosedPeerFailsWithoutASignal) {
  auto [a, b] = socketPair();
  closeNow(b);
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  IPCError error = thrown<IPCError>([&, a = a] { IPCSocket::writeFrame(a, Bytes{1, 2, 3}); });
  EXPECT_EQ(error, IPCError(IPCError::Failed{"write", EPIPE}));
}

TEST_F(IPCSocketTests, ShortSendsAreCompletedAndASendThatTakesNothingIsClosed) {
  auto [a, b] = socketPair();
  // Three bytes a call, so sends end inside the header and inside the payload.
  const IPCSocket::SendMessage threeAtATime = [](int socket, const msghdr* message, int flags) {
    // The caller's message is const, so a copy is changed. Only its first buffer is sent, cut to
    // three bytes, so the four-byte header alone takes two calls. writeFrame must drop buffers
    // that are used up: an empty one left in front would make sendmsg return 0, which counts as a
    // closed peer.
    msghdr shorter = *message;
    iovec first = message->msg_iov[0];
    first.iov_len = std::min<std::size_t>(first.iov_len, 3);
    shorter.msg_iov = &first;
    shorter.msg_iovlen = 1;
    return ::sendmsg(socket, &shorter, flags);
  };
  IPCSocket::writeFrame(a, Bytes{1, 2, 3, 4, 5, 6, 7}, threeAtATime);
  EXPECT_EQ(IPCSocket::readFrame(b), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  // The rest of a frame whose first five bytes went out before.
  ASSERT_EQ(::send(a, "\0\0\0\2\x09", 5, 0), 5);
  // The last argument counts bytes of the whole frame, header included: 4 for the header and 1 for
  // the payload byte 9, so only the 8 is still to be sent.
  IPCSocket::writeFrame(a, Bytes{9, 8}, vnp::posix::sendMessageWithoutSignal, 5);
  EXPECT_EQ(IPCSocket::readFrame(b), (Bytes{9, 8}));

  int calls = 0;
  // A send that returns 0 makes no progress, so trying again could loop forever. The count of one
  // call shows that the write gives up at once.
  const IPCSocket::SendMessage takesNothing = [&](int, const msghdr*, int) {
    ++calls;
    return ssize_t{0};
  };
  EXPECT_EQ(thrown<IPCError>([&, a = a] { IPCSocket::writeFrame(a, Bytes{1}, takesNothing); }),
            IPCError(IPCError::Closed{}));
  EXPECT_EQ(calls, 1);
}

TEST_F(IPCSocketTests, ConnectWithoutServerLeavesNothingOpen) {
  const std::size_t before = openDescriptorCount();
  // No server is an ordinary outcome, reported as nullopt and not as an exception. That holds for
  // a missing path and, below, for a path where a file exists but nobody listens.
  EXPECT_EQ(IPCSocket::connect(path("none"), 1), std::nullopt);
  ASSERT_EQ(::close(::open(path("stale").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_EQ(IPCSocket::connect(path("stale"), 1), std::nullopt);
  EXPECT_EQ(openDescriptorCount(), before);
}

// A server that stopped accepting: its backlog (one pending connection at backlog 0) is full.
TEST_F(IPCSocketTests, ConnectToAServerThatAcceptsNothingEndsAtTheTimeOut) {
  const std::string socketPath = path("full");
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  descriptors_.push_back(server);
  const sockaddr_un address = IPCSocket::address(socketPath);
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  // Non-blocking, so that the connect that fills the backlog cannot itself hang the test.
  const int pending = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  descriptors_.push_back(pending);
  ASSERT_EQ(::connect(pending, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Runs on another thread so that the test can bound the wait. The 60 seconds are far above the
  // one-second time-out, which leaves a slow machine plenty of room.
  auto connecting = std::async(std::launch::async, [&] { return IPCSocket::connect(socketPath, 1); });
  const bool ended = connecting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Needed because get() below, like the destructor of a future from std::async, waits for the
  // thread: a connect that never returned would hang the test instead of failing it.
  if (!ended) closeNow(server);  // wakes the connect, so that the test ends
  EXPECT_TRUE(ended) << "connect waited past its time-out";
  EXPECT_EQ(connecting.get(), std::nullopt);
}

TEST_F(IPCSocketTests, ListenerOwnsThePathUntilTornDown) {
  const std::string socketPath = path("s");
  auto first = IPCListener::bind(socketPath, 4);
  ASSERT_TRUE(first);
  // A path that already has a listener gives a null pointer, while a step that fails throws, as in
  // ListenerFailuresNameTheirStep.
  EXPECT_EQ(IPCListener::bind(socketPath, 4), nullptr);

  auto connected = IPCSocket::connect(socketPath, 5);
  ASSERT_TRUE(connected);
  // The kernel completes a connect as soon as it is queued, before any accept. That is why connect
  // and accept can follow each other on one thread.
  const int accepted = ::accept(first->fileDescriptor(), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  descriptors_.push_back(accepted);
  IPCSocket::writeFrame(connected->get(), Bytes{'h', 'i'});
  EXPECT_EQ(IPCSocket::readFrame(accepted), (Bytes{'h', 'i'}));

  // Destroying the listener removes the socket file but leaves the lock file. The next bind must
  // therefore succeed with a lock file already there: its presence alone does not mean that the
  // path is taken.
  first.reset();
  EXPECT_FALSE(fs::exists(socketPath));
  EXPECT_TRUE(fs::exists(socketPath + ".lock"));
  auto second = IPCListener::bind(socketPath, 4);
  EXPECT_TRUE(second);
  EXPECT_TRUE(fs::exists(socketPath));
}

TEST_F(IPCSocketTests, ListenerFailuresNameTheirStep) {
  EXPECT_EQ(
      std::get<IPCError::Failed>(thrown<IPCError>([&] { IPCListener::bind(path("missing/s"), 1); }).value()).operation,
      "open lock");
  // A dangling link in place of the lock file must be refused, not followed. An open with O_CREAT
  // that followed it could create /nowhere when the tests run as root.
  ASSERT_EQ(::symlink("/nowhere", path("l.lock").c_str()), 0);
  EXPECT_EQ(std::get<IPCError::Failed>(thrown<IPCError>([&] { IPCListener::bind(path("l"), 1); }).value()).operation,
            "open lock");
}

TEST_F(IPCSocketTests, PrepareDirectoryMakesItPrivate) {
  const std::string nested = path("a/b");
  IPCSocket::prepareDirectory(nested);
  EXPECT_EQ(permissions(nested), 0700u);
  // The parent was missing as well and gets the same mode; creating only the last level with 0700
  // is not enough.
  EXPECT_EQ(permissions(path("a")), 0700u);

  const std::string open = path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask, so chmod sets 0755 exactly. Under a umask of 077 the
  // directory would otherwise start at 0700 and the test would prove nothing.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  IPCSocket::prepareDirectory(open);
  EXPECT_EQ(permissions(open), 0700u);

  // The link points to a directory that is already private, so the refusal can only be due to the
  // link itself.
  ASSERT_EQ(::symlink(nested.c_str(), path("link").c_str()), 0);
  EXPECT_TRUE(std::holds_alternative<IPCError::SharedDirectory>(
      thrown<IPCError>([&] { IPCSocket::prepareDirectory(path("link")); }).value()));
  ASSERT_EQ(::close(::open(path("file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_THROW(IPCSocket::prepareDirectory(path("file")), vnp::fnd::Error);
}

TEST_F(IPCSocketTests, RequirePrivateDirectory) {
  // Without creating, an absent directory is accepted and stays absent.
  IPCSocket::requirePrivateDirectory(path("absent"), false);
  EXPECT_FALSE(fs::exists(path("absent")));

  const std::string open = path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  // One directory goes through three steps: refused at 0755 when not creating, tightened to 0700
  // when creating, then accepted by the first kind of call.
  EXPECT_EQ(thrown<IPCError>([&] { IPCSocket::requirePrivateDirectory(open, false); }),
            IPCError(IPCError::SharedDirectory{open}));
  IPCSocket::requirePrivateDirectory(open, true);
  EXPECT_EQ(permissions(open), 0700u);
  IPCSocket::requirePrivateDirectory(open, false);

  IPCSocket::requirePrivateDirectory(path("made"), true);
  EXPECT_EQ(permissions(path("made")), 0700u);

  ASSERT_EQ(::symlink(open.c_str(), path("link").c_str()), 0);
  // The target has mode 0700 by now, so it is the link that is refused, and creating must not
  // change that.
  for (bool creating : {false, true}) {
    EXPECT_TRUE(std::holds_alternative<IPCError::SharedDirectory>(
        thrown<IPCError>([&] { IPCSocket::requirePrivateDirectory(path("link"), creating); }).value()));
  }
  // Only one level is created here, unlike prepareDirectory, which also makes missing parents.
  EXPECT_THROW(IPCSocket::requirePrivateDirectory(path("absent/deeper"), true), vnp::fnd::Error);
}

// Another user's directory and another user's server are refused. Needs root to play the other user.
TEST_F(IPCSocketTests, AnotherUsersDirectoryAndServerAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOtherUser = 65534;

  const std::string theirs = path("theirs");
  // Mode 0700 leaves the owner as the one thing wrong with this directory.
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_TRUE(std::holds_alternative<IPCError::SharedDirectory>(
      thrown<IPCError>([&] { IPCSocket::prepareDirectory(theirs); }).value()));
  EXPECT_TRUE(std::holds_alternative<IPCError::SharedDirectory>(
      thrown<IPCError>([&] { IPCSocket::requirePrivateDirectory(theirs, true); }).value()));

  // The other user's server listens in a directory it may write.
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0777), 0);
  const std::string socketPath = path("foreign");
  const sockaddr_un address = IPCSocket::address(socketPath);
  // The child writes a byte once it listens, so the parent does not connect too early.
  vn::testing::Pipe ready;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The group goes first: once setuid has given up root, setgid would be refused. Both come
    // before listen, because on Linux a connecting client sees the credentials the server had at
    // that call. The child leaves through _exit, so it runs no destructors or test teardown that
    // belong to the parent.
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
      ::_exit(2);
    }
    const char byte = 1;
    (void)::write(ready.write(), &byte, 1);
    ::pause();
    ::_exit(0);
  }
  // With the parent's write end closed, a child that exits early makes the read return 0 and the
  // assertion fail, instead of leaving the read waiting.
  ready.closeWrite();
  char byte = 0;
  ASSERT_EQ(::read(ready.read(), &byte, 1), 1);

  const std::size_t before = openDescriptorCount();
  IPCError error = thrown<IPCError>([&] { IPCSocket::connect(socketPath, 1); });
  // The error names the path and the peer's user id, and the refused connection must not leave its
  // descriptor open.
  EXPECT_EQ(error, IPCError(IPCError::ForeignPeer{socketPath, kOtherUser}));
  EXPECT_EQ(openDescriptorCount(), before);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
