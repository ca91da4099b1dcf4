#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "vnp/posix/Descriptor.h"
#include "vnp/posix/IO.h"
#include "vnp/posix/Socket.h"
#include "vnp/posix/Thread.h"

namespace {

using namespace vnp::posix;
using vnp::posix::Pipe;  // not the test support's pipe of the same name

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

std::pair<Descriptor, Descriptor> socketPair() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {Descriptor(ends[0]), Descriptor(ends[1])};
}

TEST(PosixDescriptorTests, ClosesOnceWhatItOwnsAndHandsItOverOnMove) {
  std::optional<Pipe> pipe = makePipe();
  ASSERT_TRUE(pipe);
  const int readEnd = pipe->readEnd.get();
  const int writeEnd = pipe->writeEnd.get();
  EXPECT_EQ(::fcntl(readEnd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  Descriptor moved = std::move(pipe->readEnd);
  EXPECT_FALSE(pipe->readEnd);
  EXPECT_EQ(moved.get(), readEnd);
  moved = std::move(pipe->writeEnd);  // assigning over closes the one held before
  EXPECT_FALSE(isOpen(readEnd));
  EXPECT_TRUE(isOpen(writeEnd));

  errno = EXDEV;
  moved.reset();
  EXPECT_EQ(errno, EXDEV);
  EXPECT_FALSE(isOpen(writeEnd));
  EXPECT_FALSE(moved);

  Descriptor released(::dup(STDIN_FILENO));
  const int raw = released.release();
  EXPECT_TRUE(isOpen(raw));
  Descriptor{raw};
  EXPECT_FALSE(isOpen(raw));
}

TEST(PosixDescriptorTests, DuplicatesAboveAFloorAndReopensWithStatusFlagsOfItsOwn) {
  std::optional<Pipe> pipe = makePipe();
  ASSERT_TRUE(pipe);
  Descriptor copy = duplicate(pipe->readEnd.get(), 10);
  ASSERT_TRUE(copy);
  EXPECT_GE(copy.get(), 10);

  Descriptor reopened = reopen(pipe->readEnd.get(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(reopened);
  EXPECT_NE(::fcntl(reopened.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(pipe->readEnd.get(), F_GETFL) & O_NONBLOCK, 0);

  EXPECT_FALSE(duplicate(-1));
  EXPECT_EQ(errno, EBADF);
}

TEST(PosixIOTests, WholeWritesAndReadsThroughAFullNonBlockingPipe) {
  std::optional<Pipe> pipe = makePipe();
  ASSERT_TRUE(pipe);
  ASSERT_EQ(::fcntl(pipe->writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
  std::vector<std::uint8_t> sent(1 << 20);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 31);
  std::vector<std::uint8_t> received(sent.size() + 10);
  ssize_t count = 0;
  std::thread reader([&] { count = readCompletely(pipe->readEnd.get(), received.data(), received.size()); });
  EXPECT_EQ(writeCompletely(pipe->writeEnd.get(), sent.data(), sent.size()), 0);
  pipe->writeEnd.reset();
  reader.join();
  ASSERT_EQ(count, static_cast<ssize_t>(sent.size()));  // fewer than asked: the end came first
  received.resize(sent.size());
  EXPECT_EQ(received, sent);

  char byte = 0;
  EXPECT_EQ(readCompletely(-1, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(writeCompletely(-1, &byte, 1), EBADF);
}

TEST(PosixIOTests, AVanishedReaderIsAnErrorNotASignal) {
  std::optional<Pipe> pipe = makePipe();
  ASSERT_TRUE(pipe);
  pipe->readEnd.reset();
  const char byte = 1;
  // The default action of SIGPIPE would end the test program here.
  EXPECT_EQ(writeWithoutBrokenPipeSignal(pipe->writeEnd.get(), &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);

  auto [a, b] = socketPair();
  b.reset();
  EXPECT_EQ(sendWithoutSignal(a.get(), &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(sendCompletely(a.get(), &byte, 1), EPIPE);
  msghdr message{};
  iovec vector{const_cast<char*>(&byte), 1};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  EXPECT_EQ(sendMessageWithoutSignal(a.get(), &message), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(PosixSocketTests, ThePeerIsThisProcess) {
  auto [a, b] = socketPair();
  std::optional<PeerCredentials> peer = peerCredentials(a.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->processID, ::getpid());
  EXPECT_EQ(peer->userID, ::geteuid());
  EXPECT_EQ(peer->groupID, ::getegid());

  std::optional<Pipe> pipe = makePipe();
  ASSERT_TRUE(pipe);
  EXPECT_FALSE(peerCredentials(pipe->readEnd.get()));
}

TEST(PosixThreadTests, ALongNameKeepsItsEnd) {
  std::string seen;
  std::thread([&] {
    setCurrentThreadName("com.quorvel.VnSimulatorControl.frame-cadence");
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "l.frame-cadence");
}

}  // namespace
