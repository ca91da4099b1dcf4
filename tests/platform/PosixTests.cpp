#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/posix/BeneathWalk.h"
#include "tests/support/ScratchDirectory.h"
#include "vnbase/io/ErrorLine.h"
#include "vnbase/io/IO.h"
#include "vnbase/trace/HopTrace.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"
#include "vnp/posix/Socket.h"
#include "vnp/posix/Thread.h"

namespace {

using namespace vnp::posix;
using namespace vnbase::trace;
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
  // Names an existing file, yet is longer than the kernel takes a path.
  std::string longPath = "dir";
  while (longPath.size() < PATH_MAX) longPath += "/.";
  longPath += "/file.txt";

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
      {longPath.c_str(), O_RDONLY, ENAMETOOLONG, nullptr},
  };
  using Open = Descriptor (*)(int, const std::string&, int, mode_t);
  for (const auto& [name, open] :
       {std::pair<const char*, Open>{"openat2", &openBeneath}, {"walk", &openBeneathByWalk}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + std::string(c.path).substr(0, 60));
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
      EXPECT_EQ(vnbase::readCompletely(opened.get(), buffer, sizeof buffer - 1),
                static_cast<ssize_t>(std::strlen(c.content)));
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
  std::thread reader([&] { count = vnbase::readCompletely(pipe->readEnd.get(), received.data(), received.size()); });
  EXPECT_EQ(vnbase::writeCompletely(pipe->writeEnd.get(), sent.data(), sent.size()), 0);
  pipe->writeEnd.reset();
  reader.join();
  ASSERT_EQ(count, static_cast<ssize_t>(sent.size()));  // fewer than asked: the end came first
  received.resize(sent.size());
  EXPECT_EQ(received, sent);

  char byte = 0;
  EXPECT_EQ(vnbase::readCompletely(-1, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(vnbase::writeCompletely(-1, &byte, 1), EBADF);
}

TEST(PosixIOTests, AVanishedReaderIsAnErrorNotASignal) {
  std::optional<Pipe> pipe = makePipe();
  ASSERT_TRUE(pipe);
  pipe->readEnd.reset();
  const char byte = 1;
  // The default action of SIGPIPE would end the test program here.
  EXPECT_EQ(vnbase::writeWithoutBrokenPipeSignal(pipe->writeEnd.get(), &byte, 1), -1);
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
    traceHop(Hop::stdinRead);
    traceHop(Hop::xpcWrite, "elsewhere");
    traceHop(Hop::xpcRecv, std::string(80, 'x'));
    std::_Exit(hopTracing() ? 0 : 1);  // no clean-up: what was recorded is already in the file
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  const auto hops = readHops(directory.path() + "/" + std::to_string(child) + ".hops");
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_STREQ(hops[0].name, "stdin.read");
  EXPECT_STREQ(hops[1].name, "xpc.write elsewhere");
  EXPECT_EQ(std::string(hops[2].name), "xpc.recv " + std::string(42, 'x'));
  EXPECT_EQ(hops[0].thread, child);
  EXPECT_LE(hops[0].nanoseconds, hops[1].nanoseconds);
  EXPECT_LE(hops[1].nanoseconds, hops[2].nanoseconds);
  EXPECT_FALSE(hopTracing());  // this process was started without it
  struct stat file {};
  ASSERT_EQ(::stat((directory.path() + "/" + std::to_string(child) + ".hops").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

struct TracedChild {
  int status = 0;
  std::string errors;  // what it wrote on standard error
};

// Runs `body` in a child that traces into `directory`; its value is the child's exit status.
// Standard error is a pipe: a file could not be written under a file size limit.
template <class Body>
TracedChild traceInChild(const std::string& directory, Body body) {
  std::optional<Pipe> errors = makePipe();
  EXPECT_TRUE(errors);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(errors->writeEnd.get(), STDERR_FILENO) < 0) std::_Exit(120);
    ::setenv("VNSIM_HOP_TRACE", directory.c_str(), 1);
    std::_Exit(body());
  }
  errors->writeEnd.reset();
  TracedChild traced;
  EXPECT_EQ(::waitpid(child, &traced.status, 0), child);
  char buffer[4096];
  for (ssize_t count; (count = ::read(errors->readEnd.get(), buffer, sizeof buffer)) > 0;)
    traced.errors.append(buffer, count);
  return traced;
}

std::string ownTraceFile(const std::string& directory) {
  return directory + "/" + std::to_string(::getpid()) + ".hops";
}

// A folder others can write may hold, under the name the trace would take, a link or a file put
// there beforehand: the trace neither writes through the one nor uses the other.
TEST(PosixHopTraceTests, ANameTakenBeforehandIsNeitherFollowedNorUsed) {
  vn::testing::ScratchDirectory scratch;
  const std::string directory = scratch.path() + "/traces";
  ASSERT_EQ(::mkdir(directory.c_str(), 0777), 0);
  const std::string victim = scratch.path() + "/victim";
  const std::string absent = scratch.path() + "/absent";
  std::ofstream(victim) << "mine";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"a link to a file", [&](const std::string& name) { (void)::symlink(victim.c_str(), name.c_str()); }},
      {"a link to no file yet", [&](const std::string& name) { (void)::symlink(absent.c_str(), name.c_str()); }},
      {"a file", [&](const std::string& name) { std::ofstream(name) << "planted"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto traced = traceInChild(directory, [&] {
      c.plant(ownTraceFile(directory));
      traceHop(Hop::stdinRead);
      return hopTracing() ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(traced.status)) << traced.status;
    EXPECT_EQ(WEXITSTATUS(traced.status), 0);
    EXPECT_TRUE(vn::testing::readFile(victim) == "mine") << "written through the link";
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_EQ(std::count(traced.errors.begin(), traced.errors.end(), '\n'), 1) << traced.errors;
    EXPECT_NE(traced.errors.find("hop trace"), std::string::npos) << traced.errors;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        EXPECT_TRUE(vn::testing::readFile(entry.path().string()) == "planted") << "the planted file was used";
      }
      std::filesystem::remove(entry.path());
    }
  }
}

// A directory named to forge lines (replies of a tool that traces, say) is echoed on one line.
TEST(PosixHopTraceTests, TheLineThatStopsTheTraceEchoesItsDirectoryEscaped) {
  vn::testing::ScratchDirectory scratch;
  const std::string directory = scratch.path() + "/absent\nack 77\nerror 1 forged\x1B[2J\xE2\x80\xAE";
  const auto traced = traceInChild(directory, [] {
    traceHop(Hop::stdinRead);
    return hopTracing() ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(traced.status)) << traced.status;
  EXPECT_EQ(WEXITSTATUS(traced.status), 0);
  EXPECT_EQ(
      traced.errors.rfind("hop trace " + scratch.path() + "/absent\\nack 77\\nerror 1 forged\\u001B[2J\\u202E/", 0), 0u)
      << traced.errors;
  EXPECT_TRUE(traced.errors.ends_with(".hops stopped: cannot create it: No such file or directory\n")) << traced.errors;
  EXPECT_EQ(std::count(traced.errors.begin(), traced.errors.end(), '\n'), 1) << traced.errors;
}

// Under a file size limit the trace keeps what fits and stops there: growing past the limit would
// end the process with SIGXFSZ.
TEST(PosixHopTraceTests, AFileSizeLimitStopsTheTraceAndNotTheProcess) {
  struct Case {
    rlim_t limit;
    int hops;
    std::size_t kept;
  };
  for (const Case c : {Case{0, 10, 0}, Case{1000 * sizeof(HopRecord), 1500, 1000}}) {
    SCOPED_TRACE(c.limit);
    vn::testing::ScratchDirectory directory;
    const auto traced = traceInChild(directory.path(), [&] {
      const rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 121;
      for (int i = 0; i < c.hops; ++i) traceHop(Hop::stdinRead);
      return hopTracing() ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(traced.status)) << "signal " << WTERMSIG(traced.status);
    EXPECT_EQ(WEXITSTATUS(traced.status), 0);
    EXPECT_EQ(std::count(traced.errors.begin(), traced.errors.end(), '\n'), 1) << traced.errors;
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
      if (entry.path().extension() == ".hops") kept += readHops(entry.path().string()).size();
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// On a file system that fills up, the records written before stay and the process goes on: a
// sparse mapping would end it with SIGBUS at the first store the file system cannot back.
TEST(PosixHopTraceTests, AFullFileSystemStopsTheTraceAndNotTheProcess) {
  vn::testing::ScratchDirectory scratch;
  const std::string directory = scratch.path() + "/small";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  constexpr int kUnavailable = 77;
  constexpr int kHops = 100000;  // 6.4 MB of records on 1.5 MB
  const auto traced = traceInChild(directory, [&] {
    // A mount of the child's own, gone with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("vn-small", directory.c_str(), "tmpfs", 0, "size=1536k") != 0) {
      return kUnavailable;
    }
    for (int i = 0; i < kHops; ++i) traceHop(Hop::stdinRead);
    const std::size_t kept = readHops(ownTraceFile(directory)).size();
    if (kept == 0 || kept >= static_cast<std::size_t>(kHops)) return 2;
    return hopTracing() ? 1 : 0;
  });
  ASSERT_TRUE(WIFEXITED(traced.status)) << "signal " << WTERMSIG(traced.status);
  if (WEXITSTATUS(traced.status) == kUnavailable) GTEST_SKIP() << "no mount of a small file system here";
  EXPECT_EQ(WEXITSTATUS(traced.status), 0);
  EXPECT_EQ(std::count(traced.errors.begin(), traced.errors.end(), '\n'), 1) << traced.errors;
}

// Each case: what is escaped and how; everything else stays as it is.
TEST(PosixErrorLineTests, WhatWouldNotShowAsItselfIsEscaped) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"plain words, caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
       "plain words, caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"x\nack 99\r\n", "x\\nack 99\\r\\n"},
      {"red\x1B[31m\x7F", "red\\u001B[31m\\u007F"},
      {std::string("a\0b\tc", 5), "a\\u0000b\\u0009c"},
      // Next line and the other C1 controls, the line and paragraph separators.
      {"a\xC2\x85"
       "b\xC2\x9B"
       "c\xE2\x80\xA8"
       "d\xE2\x80\xA9",
       "a\\u0085b\\u009Bc\\u2028d\\u2029"},
      // Format characters: bidirectional controls, the byte order mark, soft hyphen, joiners.
      {"\xE2\x80\x8E"
       "\xE2\x80\xAE"
       "\xE2\x81\xA6"
       "\xD8\x9C"
       "\xEF\xBB\xBF"
       "\xC2\xAD"
       "\xE2\x80\x8D",
       "\\u200E\\u202E\\u2066\\u061C\\uFEFF\\u00AD\\u200D"},
      // A tag character, beyond U+FFFF, as a pair of surrogates.
      {"flag\xF3\xA0\x80\x81", "flag\\uDB40\\uDC01"},
      // Bytes that are not UTF-8: stray, cut short, overlong, a surrogate, past U+10FFFF.
      {"\xFF"
       "a\xE2\x80"
       "b\xC0\x8A"
       "c\xED\xA0\x80"
       "d\xF4\x90\x80\x80",
       "\\xFFa\\xE2\\x80b\\xC0\\x8Ac\\xED\\xA0\\x80d\\xF4\\x90\\x80\\x80"},
      // A backslash is itself.
      {"C:\\temp\\n", "C:\\temp\\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(vnbase::escapedLine(c.text), c.line) << c.line;
}

}  // namespace
