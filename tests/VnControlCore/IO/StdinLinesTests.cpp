#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VnControlCore/IO/StdinLines.h"
#include "tests/support/Eventually.h"
#include "tests/support/Pipe.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "vnp/posix/Descriptor.h"

namespace {

using vn::StdinLines;
using vn::Task;
using vn::testing::Pipe;
using vn::testing::RecordingLogger;
using vn::testing::runTask;

StdinLines::Report reportingTo(std::shared_ptr<RecordingLogger> logger) {
  return [logger](const std::string& sentence) { logger->log(sentence); };
}

Task<std::vector<std::string>> allLines(int fileDescriptor, std::shared_ptr<RecordingLogger> logger,
                                        StdinLines::IllFormedText illFormed = StdinLines::IllFormedText::replace) {
  StdinLines lines(fileDescriptor, illFormed, reportingTo(logger));
  std::vector<std::string> read;
  while (auto line = co_await lines.next()) read.push_back(*line);
  co_return read;
}

TEST(StdinLinesTests, SplitsAtLineFeedsOnly) {
  Pipe pipe;
  auto logger = std::make_shared<RecordingLogger>();
  // Lines that straddle the 4096-byte reads, a carriage return, blank lines (skipped), ill-formed
  // UTF-8 and a last line without a line feed.
  const std::string straddling(5000, 'x');
  pipe.send("one\r\n\n \t\r\n" + straddling + "\nbad \xff\xc3 end\nlast");
  pipe.closeWrite();
  EXPECT_EQ(runTask(allLines(pipe.read(), logger)),
            (std::vector<std::string>{"one\r", straddling, "bad \xef\xbf\xbd\xef\xbf\xbd end", "last"}));
  EXPECT_TRUE(logger->messages().empty());
}

// Lines that no JSON command can be are skipped on the reader's thread, the rest passed on as they came.
TEST(StdinLinesTests, SkipsLinesThatAreNotTextWhenAskedTo) {
  Pipe pipe;
  pipe.send("{\"a\":1}\n\nbad \xff\n{\"b\":\"" + std::string(1, '\0') + "\"}\n\xc3\xa9\r\n  \n{}");
  pipe.closeWrite();
  EXPECT_EQ(runTask(allLines(pipe.read(), std::make_shared<RecordingLogger>(), StdinLines::IllFormedText::skip)),
            (std::vector<std::string>{"{\"a\":1}", "\xc3\xa9\r", "{}"}));
}

TEST(StdinLinesTests, AFailedReadEndsTheLinesAndTellsWhy) {
  // A descriptor open only for writing cannot be read.
  const vnp::posix::Descriptor writeOnly(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  StdinLines lines(writeOnly.get(), StdinLines::IllFormedText::skip, {});
  EXPECT_EQ(runTask(lines.next()), std::nullopt);
  EXPECT_EQ(lines.readFailure(), EBADF);

  Pipe pipe;
  pipe.closeWrite();
  StdinLines ended(pipe.read(), StdinLines::IllFormedText::skip, {});
  EXPECT_EQ(runTask(ended.next()), std::nullopt);
  EXPECT_EQ(ended.readFailure(), std::nullopt);
}

TEST(StdinLinesTests, DropsALineLongerThanTheLimitWithOneLogLine) {
  Pipe pipe;
  auto logger = std::make_shared<RecordingLogger>();
  std::thread writer([&] {
    pipe.send("before\n");
    pipe.send(std::string(StdinLines::longestLine + 1, 'a') + "\n");
    // Exactly at the limit still passes, and a long last line without a line feed goes too.
    pipe.send(std::string(StdinLines::longestLine, 'b') + "\nafter\n");
    pipe.send(std::string(3 * StdinLines::longestLine, 'c'));
    pipe.closeWrite();
  });
  const auto lines = runTask(allLines(pipe.read(), logger));
  writer.join();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "before");
  EXPECT_EQ(lines[1], std::string(StdinLines::longestLine, 'b'));
  EXPECT_EQ(lines[2], "after");
  EXPECT_EQ(logger->messages(), std::vector<std::string>(2, "Discarded a stdin line longer than 1048576 bytes"));
}

TEST(StdinLinesTests, WaitsForTheConsumerOnceEnoughLinesWait) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.write(), F_SETFL, O_NONBLOCK), 0);
  const std::string line(99, 'l');
  const std::string lines = [&] {
    std::string all;
    for (int i = 0; i < 4000; ++i) all += line + "\n";
    return all;
  }();
  auto logger = std::make_shared<RecordingLogger>();
  StdinLines reader(pipe.read(), StdinLines::IllFormedText::replace, reportingTo(logger));
  // Nobody consumes: once 256 lines wait, the reader stops reading and the pipe fills up. A reader
  // without that bound would take all 400,000 bytes.
  std::size_t accepted = 0;
  for (int round = 0; round < 20 && accepted < lines.size(); ++round) {
    while (accepted < lines.size()) {
      const ssize_t written = ::write(pipe.write(), lines.data() + accepted, lines.size() - accepted);
      if (written <= 0) break;
      accepted += static_cast<std::size_t>(written);
    }
    // The reader's thread takes what it will in its own time: a bound shows only as time passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(accepted, lines.size());

  // Consuming makes room again, and every line arrives.
  std::thread writer([&] {
    ASSERT_EQ(::fcntl(pipe.write(), F_SETFL, 0), 0);
    pipe.send(std::string_view(lines).substr(accepted));
    pipe.closeWrite();
  });
  const auto read = runTask([](StdinLines& lines) -> Task<std::size_t> {
    std::size_t count = 0;
    while (co_await lines.next()) ++count;
    co_return count;
  }(reader));
  writer.join();
  EXPECT_EQ(read, 4000u);
}

TEST(StdinLinesTests, WaitsOnADescriptorSomeoneMadeNonBlocking) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.read(), F_SETFL, O_NONBLOCK), 0);
  std::thread writer([&] {
    // Late, like a user at a terminal: the reader finds nothing to read first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.send("late\n");
    pipe.closeWrite();
  });
  EXPECT_EQ(runTask(allLines(pipe.read(), std::make_shared<RecordingLogger>())), std::vector<std::string>{"late"});
  writer.join();
}

std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// This process's threads that carry the reader's name (its label's last 15 bytes, as Linux keeps).
std::set<pid_t> readerThreads() {
  const std::string label(StdinLines::queueLabel);
  const std::string name = label.substr(label.size() - 15);
  std::set<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string value;
    if (std::getline(comm, value) && value == name) found.insert(std::stoi(task.path().filename()));
  }
  return found;
}

bool isBlockedInRead(pid_t thread) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return static_cast<bool>(syscall >> number) && number == SYS_read;
}

// A signal that interrupts the blocked read is no end of input: the read is made again.
TEST(StdinLinesTests, ASignalThatInterruptsTheReadIsNoEndOfInput) {
  struct sigaction action {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART, so the read fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
  const std::set<pid_t> before = readerThreads();
  Pipe pipe;
  std::thread writer([&] {
    pid_t reader = 0;
    const bool blocked = vn::testing::eventually([&] {
      for (pid_t thread : readerThreads()) {
        if (!before.contains(thread) && isBlockedInRead(thread)) reader = thread;
      }
      return reader != 0;
    });
    if (blocked) {
      ::syscall(SYS_tgkill, ::getpid(), reader, SIGUSR2);
      vn::testing::eventually([] { return interruptions.load() == 1; });
    }
    pipe.send("after\n");
    pipe.closeWrite();
  });
  EXPECT_EQ(runTask(allLines(pipe.read(), std::make_shared<RecordingLogger>())), std::vector<std::string>{"after"});
  writer.join();
  EXPECT_EQ(interruptions.load(), 1);
  ::sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
