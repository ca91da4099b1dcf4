/*
 * Checks a reader that moves bytes from a descriptor to a consumer and ends with one Outcome: end
 * of file, stopped, or failed with an error number. Reading begins with make, and finished waits
 * for the outcome, which stays the same for later waiters. The consumer sees one end of file
 * whichever way reading ends. Holding a pipe's write end open or closing it lets each test decide
 * whether the data can end by itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "VnControlCore/IO/DescriptorReader.h"
#include "tests/support/Pipe.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"

namespace {

using vn::DescriptorReader;
using Outcome = DescriptorReader::Outcome;
using vn::testing::Pipe;
using vn::testing::RecordingConsumer;
using vn::testing::runTask;

// Asking for the descriptor flags changes nothing and fails with -1 when the number is not open.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(DescriptorReaderTests, AnEmptyPipeEndsWithOneEndOfFileAndNoData) {
  Pipe pipe;
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(pipe.read(), false, consumer);
  pipe.closeWrite();
  EXPECT_EQ(runTask(reader->finished()), Outcome::endOfFile());
  EXPECT_EQ(consumer->chunks().size(), 0u);
  EXPECT_EQ(consumer->endsOfFile(), 1);
  // Not asked to close it, the reader leaves the descriptor with its owner.
  EXPECT_TRUE(isOpen(pipe.read()));
}

TEST(DescriptorReaderTests, BurstsArriveInOrderAndCompleteAndTheDescriptorIsClosedOnRequest) {
  Pipe pipe;
  auto consumer = std::make_shared<RecordingConsumer>();
  const int fd = pipe.read();
  auto reader = DescriptorReader::make(fd, true, consumer);
  // The reader now owns fd and will close it, so the pipe gives up its read end. A second close
  // could hit an unrelated descriptor that had since been given the same number.
  pipe.takeRead();
  std::string expected;
  for (int burst = 0; burst < 3; ++burst)
    expected += std::string(burst == 1 ? 1 << 20 : 100, static_cast<char>('a' + burst));
  // The middle burst is 1 MiB, more than a pipe holds by default, so sending it blocks until the
  // reader drains the pipe. A separate thread lets this one wait for the outcome meanwhile.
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
  EXPECT_EQ(consumer->text(), expected);
  EXPECT_EQ(consumer->endsOfFile(), 1);
  EXPECT_FALSE(isOpen(fd));
}

TEST(DescriptorReaderTests, StopEndsReadingAnOpenPipe) {
  Pipe pipe;
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(pipe.read(), false, consumer);
  pipe.send("partial");
  // The write end is still open, so only stop can end the reading. How much of "partial" was
  // delivered by then depends on timing, and so it is not checked.
  reader->stop();
  EXPECT_EQ(runTask(reader->finished()), Outcome::stopped());
  // A repeated stop has no further effect: the consumer still counts one end of file.
  reader->stop();
  EXPECT_EQ(consumer->endsOfFile(), 1);
  EXPECT_TRUE(isOpen(pipe.write()));
}

TEST(DescriptorReaderTests, FinishedWithinStopsAReaderThatDoesNotEndInTime) {
  Pipe open;
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(open.read(), false, consumer);
  const auto started = std::chrono::steady_clock::now();
  // The write end stays open, so the half-second limit is what ends this wait. Running out of time
  // stops the reader itself, not just the wait.
  EXPECT_EQ(runTask(reader->finished(0.5)), Outcome::stopped());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(consumer->endsOfFile(), 1);

  Pipe ending;
  auto quick = DescriptorReader::make(ending.read(), false, std::make_shared<RecordingConsumer>());
  ending.closeWrite();
  EXPECT_EQ(runTask(quick->finished(60)), Outcome::endOfFile());
  // The interval is checked even though this reader has already finished and its outcome is known.
  EXPECT_THROW(runTask(quick->finished(std::nan(""))), vn::InvalidTimeIntervalError);
}

TEST(DescriptorReaderTests, CancellingAWaiterStopsTheReader) {
  Pipe pipe;
  auto reader = DescriptorReader::make(pipe.read(), false, std::make_shared<RecordingConsumer>());
  auto waiter = vn::spawn(vn::Strand(), reader->finished());
  waiter.cancel();
  // The cancelled waiter gets the stopped outcome as a normal value, not a cancellation error. The
  // reader is shared, so cancelling one waiter ends the reading for all of them.
  EXPECT_EQ(runTask(waiter.value()), Outcome::stopped());
  EXPECT_EQ(runTask(reader->finished()), Outcome::stopped());
}

TEST(DescriptorReaderTests, ABadDescriptorFailsWithItsErrorNumber) {
  auto consumer = std::make_shared<RecordingConsumer>();
  // A bad descriptor does not make the call throw; the failure arrives later as the outcome.
  auto reader = DescriptorReader::make(-1, false, consumer);
  EXPECT_EQ(runTask(reader->finished()), Outcome::failed(EBADF));
  EXPECT_EQ(consumer->endsOfFile(), 1);
}

// A pipe that lands on a standard descriptor number (as when the process started with stdin
// closed) is read without making that descriptor's file description non-blocking.
TEST(DescriptorReaderTests, ReadsAPipeOnAStandardDescriptorNumberWithoutChangingIt) {
  // Keeps stdin on a number of 3 or above while the test borrows 0. The result is -1 if 0 was
  // closed to begin with, and the cleanup then closes 0 instead of restoring it.
  const int savedStdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
  Pipe pipe;
  ASSERT_EQ(dup2(pipe.read(), 0), 0);
  auto consumer = std::make_shared<RecordingConsumer>();
  auto reader = DescriptorReader::make(0, false, consumer);
  pipe.send("on zero");
  pipe.closeWrite();
  const Outcome outcome = runTask(reader->finished());
  // The flags must be read while 0 still refers to the pipe. The expectations wait until stdin is
  // back in place.
  const int flags = fcntl(0, F_GETFL);
  if (savedStdin >= 0) {
    dup2(savedStdin, 0);
    ::close(savedStdin);
  } else {
    ::close(0);
  }
  EXPECT_EQ(outcome, Outcome::endOfFile());
  EXPECT_EQ(consumer->text(), "on zero");
  EXPECT_EQ(flags & O_NONBLOCK, 0);
}

}  // namespace
