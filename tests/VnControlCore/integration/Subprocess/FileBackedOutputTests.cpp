/*
 * Exercises the outputs that a child reaches through a path: a plain file, the null device and a
 * FIFO whose bytes are passed on to a consumer. In the FIFO tests a shell opens the path itself,
 * finish() ends the drain, and the recording consumer shows which bytes arrived and how often the
 * end was reported. One end of file is expected whether the FIFO was unused, fully written, still
 * held open or abandoned.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Subprocess/FileBackedOutput.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"

namespace {

using vn::FileBackedOutput;
using vn::testing::RecordingConsumer;
using vn::testing::runTask;

// With sh -c, the argument after the script becomes $0, so the scripts name the output path as
// "$0" and need no quoting of it. The child's own three streams stay closed.
vn::RunningSubprocess writeInto(const std::string& path, const std::string& script) {
  return runTask(vn::launch(vn::Subprocess{"/bin/sh", {"-c", script, path}},
                            std::make_shared<vn::HostSubprocessLauncher>(), vn::Subprocess::Output<>::closed(),
                            vn::Subprocess::Output<>::closed(), vn::Subprocess::Input::closed(), nullptr));
}

TEST(FileBackedOutputTests, PlainFilesAndTheNullDeviceNeedNoFinishing) {
  char pattern[] = "/tmp/vn-backed-XXXXXX";
  close(mkstemp(pattern));
  auto file = FileBackedOutput::file(pattern);
  EXPECT_EQ(file->path(), pattern);
  runTask(file->finish());
  EXPECT_TRUE(std::filesystem::exists(pattern));
  std::filesystem::remove(pattern);
  EXPECT_EQ(FileBackedOutput::nullDevice()->path(), "/dev/null");
  runTask(FileBackedOutput::nullDevice()->finish());
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

TEST(FileBackedOutputTests, AnUnusedFifoEndsAtOnceAndIsRemoved) {
  auto consumer = std::make_shared<RecordingConsumer>();
  auto output = FileBackedOutput::fifo(consumer);
  auto other = FileBackedOutput::fifo(std::make_shared<RecordingConsumer>());
  EXPECT_NE(output->path(), other->path());
  EXPECT_TRUE(std::filesystem::is_fifo(output->path()));
  EXPECT_EQ(std::filesystem::path(output->path()).filename().string().size(), 36u);
  runTask(output->finish());
  EXPECT_EQ(consumer->endsOfFile(), 1);
  EXPECT_TRUE(consumer->bytes().empty());
  EXPECT_FALSE(std::filesystem::exists(output->path()));
}

TEST(FileBackedOutputTests, DeliversEverythingAChildWroteInOrder) {
  auto consumer = std::make_shared<RecordingConsumer>();
  auto output = FileBackedOutput::fifo(consumer);
  // Each line of yes is 11 bytes, so 100000 bytes are 9090 whole lines (99990 bytes) and the ten
  // digits of one more, without its line feed.
  auto child = writeInto(output->path(), "yes 0123456789 | head -c 100000 > \"$0\"");
  EXPECT_EQ(runTask(child.terminationStatus()), vn::TerminationStatus::exited(0));
  runTask(output->finish());

  vn::Bytes expected;
  while (expected.size() < 100000) {
    for (char c : std::string("0123456789\n")) {
      expected.push_back(static_cast<std::uint8_t>(c));
    }
  }
  // The loop adds whole lines and stops at 9091 * 11 = 100001 bytes, so one byte has to go.
  expected.resize(100000);
  EXPECT_EQ(consumer->bytes(), expected);
  EXPECT_LE(consumer->largestChunk(), 65536u);
  EXPECT_EQ(consumer->endsOfFile(), 1);
}

TEST(FileBackedOutputTests, AWriterThatStaysOpenIsCutOffAfterTheLimit) {
  auto consumer = std::make_shared<RecordingConsumer>();
  auto output = FileBackedOutput::fifo(consumer);
  // Descriptor 3 survives the exec, so sleep goes on holding the write end and the FIFO does not
  // reach its end by itself.
  auto child = writeInto(output->path(), "exec 3>\"$0\"; echo early >&3; exec sleep 600");
  // The child holds the FIFO once its first bytes are through.
  ASSERT_TRUE(vn::testing::eventually([&] { return !consumer->bytes().empty(); }, std::chrono::seconds(60)));
  const auto started = std::chrono::steady_clock::now();
  runTask(output->finish());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(consumer->endsOfFile(), 1);
  EXPECT_FALSE(child.observedTerminationStatus()) << "the child still holds the FIFO";
  EXPECT_EQ(runTask(child.terminate(SIGKILL, 30)), vn::TerminationStatus::signalled(SIGKILL));
  // Killing the child closed its write end. Nothing may reach the consumer after the end it was
  // already given.
  EXPECT_FALSE(consumer->dataAfterEnd());
}

TEST(FileBackedOutputTests, ReleasingADrainingOutputStillEndsTheSink) {
  auto consumer = std::make_shared<RecordingConsumer>();
  std::string path;
  {
    // Leaving this scope drops the test's only reference without a call to finish().
    auto output = FileBackedOutput::fifo(consumer);
    path = output->path();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  runTask(consumer->ended.wait(60, "the end of the abandoned drain"));
  EXPECT_EQ(consumer->endsOfFile(), 1);
}

}  // namespace
