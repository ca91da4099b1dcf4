/*
 * Tests the log clients made by vnp::oslog::create through what reaches the file named in
 * VNSIM_OSLOG_FILE and what reaches standard error. The file tests use a fixture that sets the
 * variable before a client exists, then log and read the file back line by line. The standard
 * error tests log from a forked child, so changes to the environment and to descriptor 2 stay out
 * of the test process, and they judge the child by its wait status and, where entries are
 * expected, by the pipe's content.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/Pipe.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/oslog/OSLog.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Field order matters: path_ is built from scratch_, and file_ takes its value from path_. All
// three exist before a test body runs, so a client created there already finds the variable set.
class OSLogFileTest : public ::testing::Test {
 protected:
  vn::testing::ScratchDirectory scratch_{"oslog"};
  const std::string path_ = scratch_ / "log.txt";
  vn::testing::ScopedEnvironment file_{"VNSIM_OSLOG_FILE", path_.c_str()};
};

TEST_F(OSLogFileTest, EachEntryIsOneLineWithTypeSubsystemCategoryAndMessage) {
  auto client = vnp::oslog::create("com.example.sub", "cat");
  client->log(vnp::oslog::Type::defaultType, "first");
  client->log(vnp::oslog::Type::info, "second");
  client->log(vnp::oslog::Type::debug, "third");
  // The message is text, not a format: its percent sequences must arrive unchanged, with no
  // argument looked up for them.
  client->log(vnp::oslog::Type::error, "%{public}s %d stays as text");
  client->create("com.example.sub", "other")->log(vnp::oslog::Type::info, "");

  auto lines = linesOf(readFile(path_));
  ASSERT_EQ(lines.size(), 5u);
  // Groups 1 to 3 capture the type, "subsystem:category" and the message. The space before the
  // message is optional, so the entry with an empty message matches with or without a trailing
  // blank.
  std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}[+-]\d{4} \S+\[\d+:\d+\] (\w+) \[([^\]]*)\] ?(.*))");
  std::vector<std::array<std::string, 3>> expected = {{"Default", "com.example.sub:cat", "first"},
                                                      {"Info", "com.example.sub:cat", "second"},
                                                      {"Debug", "com.example.sub:cat", "third"},
                                                      {"Error", "com.example.sub:cat", "%{public}s %d stays as text"},
                                                      {"Info", "com.example.sub:other", ""}};
  for (std::size_t index = 0; index < lines.size(); ++index) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[index], match, shape)) << lines[index];
    EXPECT_EQ(match[1], expected[index][0]);
    EXPECT_EQ(match[2], expected[index][1]);
    EXPECT_EQ(match[3], expected[index][2]);
  }
}

TEST_F(OSLogFileTest, EntriesFromManyThreadsStayWhole) {
  auto client = vnp::oslog::create("com.example.sub", "threads");
  // Each message is one thread digit plus 3000 characters. Entries written in pieces could
  // interleave, which would break the count of 4 * 100 = 400 lines or the payload comparison
  // below.
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread) {
    // The loop variable is captured by value because it changes while the threads run; client and
    // payload are captured by reference and outlive the joins.
    threads.emplace_back([&, thread] {
      for (int entry = 0; entry < 100; ++entry) client->log(vnp::oslog::Type::info, std::to_string(thread) + payload);
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = linesOf(readFile(path_));
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    std::size_t tail = line.find(" Info [com.example.sub:threads] ");
    ASSERT_NE(tail, std::string::npos) << line.substr(0, 80);
    // 32 is the length of the searched text, blanks included, so the message starts right behind
    // it.
    std::string message = line.substr(tail + 32);
    ASSERT_EQ(message.size(), payload.size() + 1);
    ASSERT_EQ(message.substr(1), payload);
  }
}

// Runs the body in a forked child whose standard error is the given descriptor; returns its status.
int runInChild(int standardError, const std::function<void()>& body) {
  pid_t child = fork();
  if (child == 0) {
    alarm(60);  // a child that blocks dies instead of hanging the test
    dup2(standardError, STDERR_FILENO);
    body();
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, and
    // keeps the child from going on with the rest of the test program.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // This is the raw wait status: 0 means a normal exit with code 0, while death by a signal, the
  // alarm's included, gives another value.
  return status;
}

TEST(OSLogStandardError, MirrorsEntriesWhenTheEnvironmentAsks) {
  for (const char* variable : {"OS_ACTIVITY_DT_MODE", "ACTIVITY_LOG_STDERR"}) {
    vn::testing::Pipe pipe;
    int status = runInChild(pipe.write(), [&] {
      unsetenv("VNSIM_OSLOG_FILE");
      vnp::oslog::create("s", "c")->log(vnp::oslog::Type::info, "not mirrored");
      // Set to an empty string, the variable must still switch the mirror on: its presence counts.
      // It is set only in the child, so the second round starts without the first round's
      // variable.
      setenv(variable, "", 1);
      vnp::oslog::create("s", "c")->log(vnp::oslog::Type::error, "mirrored");
    });
    // The parent's own write end has to go before reading, or the pipe would never report its end.
    pipe.closeWrite();
    const std::string output = pipe.receiveAll();
    EXPECT_EQ(status, 0) << variable;
    EXPECT_EQ(output.find("not mirrored"), std::string::npos) << variable;
    EXPECT_TRUE(std::regex_search(output, std::regex(R"( Error \[s:c\] mirrored\n$)"))) << variable << ": " << output;
  }
}

TEST(OSLogStandardError, AFullStandardErrorDropsTheMirrorInsteadOfBlocking) {
  vn::testing::Pipe pipe;
  // Non-blocking mode lets the loop below fill the pipe until a write fails instead of hanging. It
  // is taken off again before the fork, so the child inherits a full pipe on which a plain write
  // would block until the alarm kills it.
  fcntl(pipe.write(), F_SETFL, O_NONBLOCK);
  std::string fill(65536, 'f');
  while (write(pipe.write(), fill.data(), fill.size()) > 0) {
  }
  fcntl(pipe.write(), F_SETFL, 0);
  int status = runInChild(pipe.write(), [] {
    setenv("ACTIVITY_LOG_STDERR", "1", 1);
    for (int entry = 0; entry < 10; ++entry) vnp::oslog::create("s", "c")->log(vnp::oslog::Type::info, "dropped");
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
