/*
 * Runs runCommandLoop on real file descriptors and checks both ends of it: the reply lines it
 * gives back and the calls it makes on its target. runLoop writes the input into a pipe from a
 * second thread and returns the replies once the loop has ended, while the RecordingTarget keeps
 * the calls as text. The last test needs no pipe and hands the loop a descriptor that cannot be
 * read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "VnControlCore/Errors/Error.h"
#include "frontend/CommandLoop.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn::frontend;

// Writes each call down as text instead of acting on it. Every override goes through record, so
// failingCall counts calls of all kinds together.
class RecordingTarget : public CommandTarget {
 public:
  std::vector<std::string> calls;
  // The call that fails, counted from 1; 0: none.
  int failingCall = 0;

  vn::Task<void> touch(double x, double y, bool up) override {
    return record("touch " + std::to_string(int(x)) + " " + std::to_string(int(y)) + (up ? " up" : " down"));
  }
  vn::Task<void> typeKey(KeyUsage key) override {
    return record("type " + std::to_string(key.usage) + (key.shift ? " shift" : ""));
  }
  vn::Task<void> key(std::uint32_t usage, bool down) override {
    return record("key " + std::to_string(usage) + (down ? " down" : " up"));
  }
  vn::Task<void> pressButton(bool side) override { return record(side ? "side" : "home"); }
  vn::Task<void> setOrientation(std::string name) override { return record("orientation " + name); }
  vn::Task<void> setAppearance(bool dark) override { return record(dark ? "dark" : "light"); }
  vn::Task<void> setReduceMotion(bool on) override { return record(on ? "reduce on" : "reduce off"); }

 private:
  // Takes the string by value so that it lives in the coroutine's own frame; the overrides pass
  // temporaries that are gone once they return.
  vn::Task<void> record(std::string call) {
    calls.push_back(std::move(call));
    // The call is already in the list here, so a failing call shows up in calls too.
    if (int(calls.size()) == failingCall) throw vn::Error("The device said no.\nReally.");
    co_return;
  }
};

// Feeds the loop through a real pipe and gathers its replies.
std::vector<std::string> runLoop(const std::string& input, std::shared_ptr<RecordingTarget> target) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // A pipe holds a limited amount, so writing a long input before the loop reads would block for
  // ever; hence the thread. A write may take only part of the data, so the rest is offered again.
  // Closing this end gives the loop its end of input.
  std::thread writer([fd = fds[1], input] {
    std::size_t written = 0;
    while (written < input.size()) {
      ssize_t count = ::write(fd, input.data() + written, input.size() - written);
      if (count <= 0) break;
      written += std::size_t(count);
    }
    ::close(fd);
  });
  std::vector<std::string> replies;
  vn::testing::runTask(
      runCommandLoop(std::make_shared<vn::StdinLines>(fds[0], vn::StdinLines::IllFormedText::skip, nullptr), target,
                     [&replies](const std::string& line) { replies.push_back(line); }));
  // Joined before the read end is closed: writing to a pipe without a reader raises SIGPIPE, which
  // would end the test program.
  writer.join();
  ::close(fds[0]);
  return replies;
}

TEST(CommandLoopTests, EachUsableLineGetsOneReplyInOrder) {
  auto target = std::make_shared<RecordingTarget>();
  std::string input =
      "{\"id\":7,\"c\":\"touch\",\"x\":100,\"y\":200}\n"
      "plain words\n"
      "\n"
      "[1,2]\n"
      "{\"id\":8,\"c\":\"touch\",\"x\":100,\"y\":200,\"p\":\"up\"}\n"
      "{\"id\":\"9\",\"c\":\"key\",\"k\":\"Enter\"}\n"
      "{\"id\":10,\"c\":\"key\",\"k\":\"F1\"}\n"
      "{\"id\":11,\"c\":\"text\",\"t\":\"Hi!\"}\n"
      "{\"id\":12,\"c\":\"button\",\"b\":\"side\"}\n"
      "{\"id\":13,\"c\":\"appearance\"}\n"
      "{\"id\":14,\"c\":\"reduceMotion\",\"on\":true}\n"
      "{\"id\":15,\"c\":\"orientation\",\"o\":\"landscapeLeft\"}\n"
      "{\"id\":6,\"c\":\"zoom\"}\n"
      "{\"id\":16,\"c\":\"button\"}";  // a last line without a line feed
  auto replies = runLoop(input, target);
  // The plain words, the empty line and the array get no reply. The id "9" is a string and counts
  // as 0; F1 is acknowledged although it has no known key.
  EXPECT_EQ(replies, (std::vector<std::string>{"ack 7", "ack 8", "ack 0", "ack 10", "ack 11", "ack 12", "ack 13",
                                               "ack 14", "ack 15", "error 6 unknown zoom", "ack 16"}));
  // F1 leaves no call, "Hi!" becomes three, and a missing "dark" or "b" falls back to light and
  // home.
  EXPECT_EQ(target->calls, (std::vector<std::string>{"touch 100 200 down", "touch 100 200 up", "key 40 down",
                                                     "type 11 shift", "type 12", "type 30 shift", "side", "light",
                                                     "reduce on", "orientation landscapeLeft", "home"}));
}

TEST(CommandLoopTests, AFailedCommandGetsItsErrorReplyAndTheLoopGoesOn) {
  auto target = std::make_shared<RecordingTarget>();
  // Call 1 types "a" and call 2 fails on "b"; the touch after it is call 3 and succeeds.
  target->failingCall = 2;
  auto replies = runLoop("{\"id\":1,\"c\":\"text\",\"t\":\"abc\"}\n{\"id\":2,\"c\":\"touch\"}\n", target);
  // The text stops at its failed character: "c" is never sent.
  EXPECT_EQ(replies, (std::vector<std::string>{"error 1 text: The device said no.\nReally.", "ack 2"}));
  EXPECT_EQ(target->calls, (std::vector<std::string>{"type 4", "type 5", "touch 0 0 down"}));
}

TEST(CommandLoopTests, AnOverlongLineIsDroppedWithoutStoppingTheLoop) {
  auto target = std::make_shared<RecordingTarget>();
  std::string longLine =
      "{\"id\":1,\"c\":\"text\",\"t\":\"" + std::string(vn::StdinLines::longestLine + 10, 'a') + "\"}";
  // The overlong line comes once with a line feed and once cut off by the end of input; neither
  // gets a reply, not even an error.
  auto replies = runLoop(longLine + "\n{\"id\":2,\"c\":\"touch\"}\n" + longLine, target);
  EXPECT_EQ(replies, (std::vector<std::string>{"ack 2"}));
  EXPECT_EQ(target->calls, (std::vector<std::string>{"touch 0 0 down"}));
}

TEST(CommandLoopTests, AReadErrorEndsTheLoopWithTheError) {
  // A descriptor open only for writing cannot be read.
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto target = std::make_shared<RecordingTarget>();
  EXPECT_THROW(vn::testing::runTask(
                   runCommandLoop(std::make_shared<vn::StdinLines>(fd, vn::StdinLines::IllFormedText::skip, nullptr),
                                  target, [](const std::string&) {})),
               std::exception);
  ::close(fd);
}

}  // namespace
