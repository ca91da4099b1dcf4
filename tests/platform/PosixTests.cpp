#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/posix/BeneathWalk.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"
#include "vnp/posix/HopTrace.h"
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

// Every path below a directory, each resolved by the kernel's openat2 and by the walk that stands
// in for it: links that stay below the directory are followed, nothing leads above it.
TEST(PosixFileTests, OpensBeneathADirectoryOnlyWithOrWithoutTheKernelsHelp) {
  namespace fs = std::filesystem;
  vn::testing::ScratchDirectory scratch;
  scratch.write("outside.txt", "outside");
  scratch.write("root/dir/file.txt", "inside");
  fs::create_symlink("dir", scratch / "root/inside");
  fs::create_symlink("../dir/file.txt", scratch / "root/dir/back");
  fs::create_symlink("../outside.txt", scratch / "root/up");
  fs::create_symlink(scratch / "outside.txt", scratch / "root/absolute");
  fs::create_symlink("..", scratch / "root/dir/parent");
  fs::create_symlink("loop", scratch / "root/loop");
  const Descriptor root(::open((scratch / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);

  struct Case {
    const char* path;
    int flags;
    int error;            // 0: opened
    const char* content;  // what the file read holds; "<dir>" or "<link>" for those
  } cases[] = {
      {"dir/file.txt", O_RDONLY, 0, "inside"},
      {"inside/file.txt", O_RDONLY, 0, "inside"},
      {"dir/back", O_RDONLY, 0, "inside"},
      {"dir/parent/dir/./file.txt", O_RDONLY, 0, "inside"},
      {"", O_PATH | O_DIRECTORY, 0, "<dir>"},
      {"dir/parent", O_PATH | O_DIRECTORY, 0, "<dir>"},
      {"inside", O_PATH | O_NOFOLLOW, 0, "<link>"},
      {"up", O_PATH | O_NOFOLLOW, 0, "<link>"},
      {"up", O_RDONLY, EXDEV, nullptr},
      {"absolute", O_RDONLY, EXDEV, nullptr},
      {"dir/../../outside.txt", O_RDONLY, EXDEV, nullptr},
      {"dir/parent/dir/parent/../outside.txt", O_RDONLY, EXDEV, nullptr},
      {"/etc/hostname", O_RDONLY, EXDEV, nullptr},
      {"inside", O_RDONLY | O_NOFOLLOW | O_DIRECTORY, ENOTDIR, nullptr},
      {"loop", O_RDONLY, ELOOP, nullptr},
      {"missing/file.txt", O_RDONLY, ENOENT, nullptr},
      {"dir/file.txt/more", O_RDONLY, ENOTDIR, nullptr},
      {"up", O_WRONLY | O_CREAT | O_EXCL, EEXIST, nullptr},
  };
  using Open = Descriptor (*)(int, const std::string&, int, mode_t);
  for (const auto& [name, open] :
       {std::pair<const char*, Open>{"openat2", &openBeneath}, {"walk", &openBeneathByWalk}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.path);
      errno = 0;
      const Descriptor opened = open(root.get(), c.path, c.flags, 0);
      if (c.error) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        continue;
      }
      ASSERT_TRUE(opened) << std::strerror(errno);
      struct stat status {};
      ASSERT_EQ(::fstat(opened.get(), &status), 0);
      if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
        EXPECT_STREQ(S_ISDIR(status.st_mode) ? "<dir>" : "<link>", c.content);
        continue;
      }
      char buffer[64] = {};
      EXPECT_EQ(readCompletely(opened.get(), buffer, sizeof buffer - 1), static_cast<ssize_t>(std::strlen(c.content)));
      EXPECT_STREQ(buffer, c.content);
    }
    // A file made through a link that stays inside lands inside.
    const Descriptor made = open(root.get(), std::string("inside/") + name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_TRUE(made) << std::strerror(errno);
    EXPECT_TRUE(fs::is_regular_file(scratch / (std::string("root/dir/") + name)));
  }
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

TEST(PosixHopTraceTests, AProcessWritesItsHopsToItsFileAsItGoes) {
  vn::testing::ScratchDirectory directory;
  // The trace is switched on at the first hop a process records: a child of its own starts afresh.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("VNSIM_HOP_TRACE", directory.path().c_str(), 1);
    traceHop("first");
    traceHop("second", "elsewhere");
    traceHop(std::string(80, 'x'), "cut");
    std::_Exit(hopTracing() ? 0 : 1);  // no clean-up: what was recorded is already in the file
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  const auto hops = readHops(directory.path() + "/" + std::to_string(child) + ".hops");
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_STREQ(hops[0].name, "first");
  EXPECT_STREQ(hops[1].name, "second elsewhere");
  EXPECT_EQ(std::string(hops[2].name), std::string(51, 'x'));
  EXPECT_EQ(hops[0].thread, child);
  EXPECT_LE(hops[0].nanoseconds, hops[1].nanoseconds);
  EXPECT_LE(hops[1].nanoseconds, hops[2].nanoseconds);
  EXPECT_FALSE(hopTracing());  // this process was started without it
}

}  // namespace
