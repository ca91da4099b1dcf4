/*
 * Runs DescriptorReader on real pipes and checks both the outcome of its finished() task and what
 * reached its consumer. The reader passes data and then an end-of-file notice to a
 * RecordingConsumer, while the test waits for the outcome through runTask. The ways to end covered
 * here are a closed writer, stop(), a time limit, a cancelled waiter and a bad descriptor. Counts
 * are checked after finished() has returned, by which time the notice must have been delivered.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "VnControlCore/Utility/DescriptorReader.h"
#include "tests/support/RunTask.h"

namespace {

using vn::DescriptorReader;
using Outcome = DescriptorReader::Outcome;
using vn::testing::runTask;

// Records what the reader delivers. One mutex guards all the fields, so delivery may happen on
// another thread than the checks. End-of-file calls are counted, not flagged, so that a second
// notice would show.
class RecordingConsumer : public vn::DataConsumer {
 public:
  void consumeData(vn::ByteView data) override {
    std::lock_guard lock(mutex_);
    bytes_.append(data.begin(), data.end());
    ++chunks_;
  }
  void consumeEndOfFile() override {
    std::lock_guard lock(mutex_);
    ++endsOfFile_;
  }
  // Returns a copy made under the lock, as a reference could change while the caller reads it.
  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  int endsOfFile() const {
    std::lock_guard lock(mutex_);
    return endsOfFile_;
  }

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
  int chunks_ = 0;
  int endsOfFile_ = 0;
};

// A pipe whose ends close with the fixture unless a test takes them.
struct Pipe {
  // -1 marks an end that is closed or handed over, which the destructor then leaves alone.
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps the ends out of programs started meanwhile; an inherited write end would
    // hold back the end of file.
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    closeWrite();
    if (read >= 0) ::close(read);
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    // Lets the destructor call this again after a test has already closed the end.
    write = -1;
  }
  void send(const std::string& text) const {
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so each round goes on from where the last one
    // stopped.
    while (done < text.size()) {
      ssize_t written = ::write(write, text.data() + done, text.size() - done);
      ASSERT_GT(written, 0);
      done += static_cast<std::size_t>(written);
    }
  }
};

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(DescriptorReaderTests, AnEmptyPipeEndsWithOneEndOfFileAndNoData) {
  Pipe pipe;
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(pipe.read, false, consumer);
  // The reader sees the end of file only once the last write end is closed.
  pipe.closeWrite();
  EXPECT_EQ(runTask(reader->finished()), Outcome::endOfFile());
  EXPECT_EQ(consumer->chunks(), 0);
  EXPECT_EQ(consumer->endsOfFile(), 1);
  // Not asked to close it, the reader leaves the descriptor with its owner.
  EXPECT_TRUE(isOpen(pipe.read));
}

TEST(DescriptorReaderTests, BurstsArriveInOrderAndCompleteAndTheDescriptorIsClosedOnRequest) {
  Pipe pipe;
  auto consumer = std::make_shared<RecordingConsumer>();
  const int fd = pipe.read;
  auto reader = DescriptorReader::make(fd, true, consumer);
  // The reader was made with true and now closes the descriptor. Without this the destructor would
  // close the same number again, which might by then belong to another file.
  pipe.read = -1;
  std::string expected;
  for (int burst = 0; burst < 3; ++burst) expected += std::string(burst == 1 ? 1 << 20 : 100, static_cast<char>('a' + burst));
  // The middle burst is 1 << 20 bytes, far more than a pipe holds by default, so send blocks until
  // the reader drains it and needs a thread of its own.
  std::thread writer([&] {
    pipe.send(expected.substr(0, 100));
    pipe.send(expected.substr(100, 1 << 20));
    pipe.send(expected.substr(100 + (1 << 20)));
    pipe.closeWrite();
  });
  // Several waiters, before and after the end, see the same outcome.
  auto early = vn::spawn(vn::Strand(), reader->finished());
  EXPECT_EQ(runTask(reader->finished()), Outcome::endOfFile());
  writer.join();
  EXPECT_EQ(runTask(early.value()), Outcome::endOfFile());
  EXPECT_EQ(runTask(reader->finished()), Outcome::endOfFile());
  EXPECT_EQ(consumer->bytes(), expected);
  EXPECT_EQ(consumer->endsOfFile(), 1);
  EXPECT_FALSE(isOpen(fd));
}

TEST(DescriptorReaderTests, StopEndsReadingAnOpenPipe) {
  Pipe pipe;
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(pipe.read, false, consumer);
  pipe.send("partial");
  reader->stop();
  EXPECT_EQ(runTask(reader->finished()), Outcome::stopped());
  // Stopping a reader that has already ended must not send the consumer a second end-of-file
  // notice.
  reader->stop();
  EXPECT_EQ(consumer->endsOfFile(), 1);
  EXPECT_TRUE(isOpen(pipe.write));
}

TEST(DescriptorReaderTests, FinishedWithinStopsAReaderThatDoesNotEndInTime) {
  Pipe open;
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(open.read, false, consumer);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runTask(reader->finished(0.5)), Outcome::stopped());
  // Only the lower bound is checked, since a busy machine may wake the waiter late.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(consumer->endsOfFile(), 1);

  Pipe ending;
  auto quick = DescriptorReader::make(ending.read, false, std::make_shared<RecordingConsumer>());
  ending.closeWrite();
  // The limit is 60 seconds, but the wait ends with the pipe and does not run to the limit.
  EXPECT_EQ(runTask(quick->finished(60)), Outcome::endOfFile());
  // An interval that is not a number is refused even though this reader has already finished.
  EXPECT_THROW(runTask(quick->finished(std::nan(""))), vn::InvalidTimeIntervalError);
}

TEST(DescriptorReaderTests, CancellingAWaiterStopsTheReader) {
  Pipe pipe;
  auto reader = DescriptorReader::make(pipe.read, false, std::make_shared<RecordingConsumer>());
  auto waiter = vn::spawn(vn::Strand(), reader->finished());
  waiter.cancel();
  // The cancelled waiter still returns an outcome instead of throwing, and a waiter that comes
  // later sees the same one.
  EXPECT_EQ(runTask(waiter.value()), Outcome::stopped());
  EXPECT_EQ(runTask(reader->finished()), Outcome::stopped());
}

TEST(DescriptorReaderTests, ABadDescriptorFailsWithItsErrorNumber) {
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(-1, false, consumer);
  EXPECT_EQ(runTask(reader->finished()), Outcome::failed(EBADF));
  // A failed reader tells its consumer of the end as well, so a consumer can rely on the notice to
  // finish its work.
  EXPECT_EQ(consumer->endsOfFile(), 1);
}

// A pipe that lands on a standard descriptor number (as when the process started with stdin
// closed) is read without making that descriptor's file description non-blocking.
TEST(DescriptorReaderTests, ReadsAPipeOnAStandardDescriptorNumberWithoutChangingIt) {
  // The copy gets number 3 or higher, clear of the standard descriptors. If stdin was closed this
  // gives -1, and descriptor 0 is closed again at the end.
  const int savedStdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
  Pipe pipe;
  ASSERT_EQ(dup2(pipe.read, 0), 0);
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(0, false, consumer);
  pipe.send("on zero");
  pipe.closeWrite();
  const Outcome outcome = runTask(reader->finished());
  // O_NONBLOCK belongs to the open file description, not to the number, so the flags must be read
  // before dup2 puts the old stdin back on 0.
  const int flags = fcntl(0, F_GETFL);
  if (savedStdin >= 0) {
    dup2(savedStdin, 0);
    ::close(savedStdin);
  } else {
    ::close(0);
  }
  EXPECT_EQ(outcome, Outcome::endOfFile());
  EXPECT_EQ(consumer->bytes(), "on zero");
  EXPECT_EQ(flags & O_NONBLOCK, 0);
}

}  // namespace
