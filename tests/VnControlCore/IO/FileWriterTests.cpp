/*
 * Drives the file writers through real pipes and scratch files, checking which bytes arrive, when
 * a descriptor is closed and which error number a failure carries. The larger pipe cases drain the
 * pipe on a second thread, because a payload beyond the pipe's capacity could not otherwise be
 * written to its end. The asynchronous cases send data, then the end of file, and wait on
 * awaitFinishedConsuming before they look at the descriptor or the file. Several cases use dup,
 * whose numbers share one open file description: closing one leaves the other open, while a change
 * of status flags shows through both.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VnControlCore/IO/FileWriter.h"
#include "tests/support/ByteView.h"
#include "tests/support/Pipe.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::Pipe;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;

using vn::testing::byteView;

// A path that cannot be opened gives an empty string rather than an error, so a missing file shows
// up as a content mismatch in the caller.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Text of a pattern that shows reordered, repeated or lost bytes.
std::string numberedText(std::size_t size) {
  std::string text;
  // Whole numbers are appended until the size is reached or passed, then the surplus is cut: size
  // 5 builds "0,1,2," and keeps "0,1,2".
  for (std::size_t index = 0; text.size() < size; ++index) text += std::to_string(index) + ',';
  text.resize(size);
  return text;
}

TEST(SyncFileWriter, OpeningAnExistingFileReplacesItsWholeContent) {
  ScratchDirectory directory;
  std::string path = directory.path() + "/out.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the writer opens it. The old text is longer than the new one, so an open without
  // truncation would leave "abcd456789".
  std::ofstream(path) << "0123456789";
  auto writer = vn::FileWriter::syncWriterForFilePath(path);
  writer->consumeData(byteView("abcd"));
  writer->consumeEndOfFile();
  EXPECT_EQ(readFile(path), "abcd");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the file type bits. The stream above created the file with 0666 less the umask,
  // so 0644 presumes a umask of 022; opening an existing file does not change its mode.
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  EXPECT_EQ(writer->consumption(), vn::DataConsumption::synchronous());
}

TEST(SyncFileWriter, OpeningInAMissingDirectoryFailsWithTheSystemsText) {
  ScratchDirectory directory;
  std::string path = directory.path() + "/missing/out.bin";
  auto error = thrown<vn::FileWriterError>([&] { vn::FileWriter::syncWriterForFilePath(path); });
  // get_if gives null when the error holds another alternative, so the assertion must come before
  // the field is read.
  auto* failure = std::get_if<vn::FileWriterError::OpenFailed>(&error.value());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->errorNumber, ENOENT);
  EXPECT_EQ(error.description(), "A file handle for path " + path + " could not be opened: " + std::strerror(ENOENT));
}

TEST(SyncFileWriter, ClosesTheDescriptorAtEndOfFileOnlyWhenAsked) {
  Pipe kept;
  auto keeping = vn::FileWriter::syncWriter(kept.write(), false);
  keeping->consumeData(byteView("x"));
  keeping->consumeEndOfFile();
  EXPECT_NE(fcntl(kept.write(), F_GETFD), -1);

  // The closing writer gets a number of its own, so its close does not take away the one the pipe
  // still holds.
  int descriptor = dup(kept.write());
  auto closing = vn::FileWriter::syncWriter(descriptor, true);
  closing->consumeEndOfFile();
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
  // errno belongs to the fcntl call just above, so no other system call may come between the two
  // checks.
  EXPECT_EQ(errno, EBADF);
}

TEST(SyncFileWriter, WaitsForAFullNonBlockingPipeAndCompletesShortWrites) {
  Pipe pipe;
  // When full, a non-blocking pipe refuses a write with EAGAIN, and it may take only part of a
  // large one. The 3 MiB text goes far past the usual 64 KiB capacity, so the writer meets both.
  ASSERT_EQ(fcntl(pipe.write(), F_SETFL, O_NONBLOCK), 0);
  const std::string first = numberedText(3 << 20);
  const std::string second = "tail";
  std::string received;
  std::thread reader([&] { received = pipe.receiveAll(); });
  auto writer = vn::FileWriter::syncWriter(pipe.write(), false);
  writer->consumeData(byteView(first));
  writer->consumeData(byteView(second));
  // The writer was told not to close the descriptor, so the test must do it before joining: the
  // reader waits for the end of input.
  pipe.closeWrite();
  reader.join();
  EXPECT_TRUE(received == first + second) << "received " << received.size() << " bytes";
}

// An empty handler is needed because an ignored signal would be discarded without interrupting the
// write.
void ignoreSignal(int) {}

TEST(SyncFileWriter, ResumesAfterSignalsInterruptTheWrite) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;  // without SA_RESTART, so writes return early
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  Pipe pipe;
  const std::string text = numberedText(8 << 20);
  std::atomic<bool> done = false;
  std::string received;
  std::thread reader([&] { received = pipe.receiveAll(); });
  // Taken on the test's thread, which is the one that writes, so that the signals reach the write
  // rather than the reader.
  pthread_t writingThread = pthread_self();
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(writingThread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto writer = vn::FileWriter::syncWriter(pipe.write(), false);
  writer->consumeData(byteView(text));
  // The interrupter must be stopped and joined before the old action is restored, since SIGUSR1
  // under its default action ends the process.
  done = true;
  interrupter.join();
  pipe.closeWrite();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(received == text) << "received " << received.size() << " of " << text.size() << " bytes";
}

// Writing into a pipe without reader must fail with EPIPE instead of ending the test program.
class BrokenPipeAction {
 public:
  // The earlier action is kept and put back by the destructor, so it also returns when a failed
  // assertion leaves the test early.
  explicit BrokenPipeAction(sighandler_t action) { previous_ = signal(SIGPIPE, action); }
  ~BrokenPipeAction() { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_;
};

TEST(SyncFileWriter, AWriteThatFailsForGoodFailsTheLifecycleAndStopsTheWriter) {
  BrokenPipeAction ignoring(SIG_IGN);
  Pipe pipe;
  pipe.closeRead();
  auto writer = vn::FileWriter::syncWriter(pipe.write(), false);
  // None of these three calls throws: the failure is kept and comes out of awaitFinishedConsuming
  // below, with the error of the write itself.
  writer->consumeData(byteView("lost"));
  writer->consumeData(byteView("dropped"));
  writer->consumeEndOfFile();
  auto error = thrown<vn::FileWriterError>([&] { vn::testing::runTask(writer->awaitFinishedConsuming()); });
  auto* failure = std::get_if<vn::FileWriterError::WriteFailed>(&error.value());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->errorNumber, EPIPE);
  EXPECT_EQ(error.description(), "Writing to fd " + std::to_string(pipe.write()) + " failed: " + std::strerror(EPIPE));
}

TEST(AsyncFileWriter, WritesInOrderThenClosesThenFinishes) {
  Pipe pipe;
  // After closeWrite the duplicate is the only write end left, so the reader's end of input comes
  // from the writer closing it.
  int descriptor = dup(pipe.write());
  pipe.closeWrite();
  std::string received;
  std::thread reader([&] { received = pipe.receiveAll(); });
  auto writer = vn::FileWriter::asyncWriter(descriptor, true);
  EXPECT_NE(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
  // Larger than the pipe holds, so the writer has to wait for the reader in between.
  const std::string first = numberedText(1 << 20);
  writer->consumeData(byteView(first));
  // An empty chunk must add no bytes and must not hold up the chunks queued behind it.
  writer->consumeData(byteView(""));
  writer->consumeData(byteView("second,"));
  writer->consumeData(byteView("third"));
  writer->consumeEndOfFile();
  vn::testing::runTask(writer->awaitFinishedConsuming());
  EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);  // closed before finishing: the reader sees the end
  reader.join();
  EXPECT_TRUE(received == first + "second,third") << "received " << received.size() << " bytes";
  EXPECT_EQ(writer->consumption(), vn::DataConsumption::unspecified());
}

TEST(AsyncFileWriter, LeavesTheDescriptorOpenAndNonBlockingForEveryHolderWhenNotAsked) {
  Pipe pipe;
  // Status flags belong to the open file description, so O_NONBLOCK set through one number is
  // visible through this one too.
  int other = dup(pipe.write());
  auto writer = vn::FileWriter::asyncWriter(pipe.write(), false);
  EXPECT_NE(fcntl(other, F_GETFL) & O_NONBLOCK, 0);
  writer->consumeData(byteView("x"));
  writer->consumeEndOfFile();
  vn::testing::runTask(writer->awaitFinishedConsuming());
  EXPECT_NE(fcntl(pipe.write(), F_GETFD), -1);
  writer->consumeData(byteView("after the end"));
  // Both write ends have to be closed, or receiveAll would wait for more. It then shows that the
  // text sent after the end of file was dropped.
  close(other);
  pipe.closeWrite();
  EXPECT_EQ(pipe.receiveAll(), "x");
}

// Runs with the default action for broken pipes: a reader that went away must not end the process.
TEST(AsyncFileWriter, DrainingReportsEachChunksOutcome) {
  BrokenPipeAction defaultAction(SIG_DFL);
  Pipe pipe;
  auto draining = vn::FileWriter::drainingWriter(pipe.write(), false);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> outcomes;
  auto record = [&](int errorNumber) {
    std::lock_guard hold(lock);
    outcomes.push_back(errorNumber);
    changed.notify_all();
  };
  auto waitFor = [&](std::size_t count) {
    std::unique_lock hold(lock);
    // The count is a running total over all writes, not per call. A callback that does not come
    // makes this return false after 60 seconds instead of hanging the test.
    return changed.wait_for(hold, std::chrono::seconds(60), [&] { return outcomes.size() >= count; });
  };
  draining.writer->write(byteView("delivered"), record);
  // The first outcome must be in before the read end closes, or that chunk could fail with EPIPE
  // as well.
  ASSERT_TRUE(waitFor(1));
  pipe.closeRead();
  draining.writer->write(byteView("broken"), record);
  draining.writer->write(byteView("after the failure"), record);
  ASSERT_TRUE(waitFor(3));
  // A failed write leaves the writer open and later chunks are still answered with EPIPE; after
  // the end of file the answer becomes ECANCELED.
  EXPECT_TRUE(draining.writer->isOpen());
  draining.consumer->consumeEndOfFile();
  vn::testing::runTask(draining.consumer->awaitFinishedConsuming());
  EXPECT_FALSE(draining.writer->isOpen());
  draining.writer->write(byteView("closed"), record);
  ASSERT_TRUE(waitFor(4));
  EXPECT_EQ(outcomes, (std::vector<int>{0, EPIPE, EPIPE, ECANCELED}));
}

TEST(AsyncFileWriter, OpeningByPathReplacesTheContentOrFails) {
  ScratchDirectory directory;
  std::string path = directory.path() + "/out.txt";
  std::ofstream(path) << "old and longer content";
  auto writer = vn::testing::runTask(vn::FileWriter::asyncWriterForFilePath(path));
  writer->consumeData(byteView("new"));
  writer->consumeEndOfFile();
  vn::testing::runTask(writer->awaitFinishedConsuming());
  EXPECT_EQ(readFile(path), "new");

  // The directories in between do not exist, so the open fails, and the error comes out of running
  // the task.
  EXPECT_THROW(vn::testing::runTask(vn::FileWriter::asyncWriterForFilePath(directory.path() + "/no/such/file")),
               vn::FileWriterError);
}

}  // namespace
