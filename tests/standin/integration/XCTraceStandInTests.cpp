// The stand-in trace recorder as the library drives it: stopped with SIGINT as soon as its trace
// document shows, it still ends as a recorder that saved its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using vn::testing::ChildProcess;
using vn::testing::ScratchDirectory;

TEST(XCTraceStandIn, AStopAsSoonAsTheDocumentShowsEndsTheRecordingCleanly) {
  ScratchDirectory set("xctrace-set");
  const std::string device = "0F3C1A52-5D1B-4C39-9E0B-7A1F2B3C4D5E";
  std::filesystem::create_directories(set.path() + "/" + device);
  std::ofstream(set.path() + "/" + device + "/device.plist") << "<plist/>";
  // A booted device: its runtime holds the lock.
  const int lock = ::open((set.path() + "/" + device + "/runtime.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // The window between the document's last file and the recorder taking SIGINT is short, so a
  // few rounds are needed to land in it.
  for (int round = 0; round < 20; ++round) {
    const std::filesystem::path output = set.path() + "/trace-" + std::to_string(round) + ".trace";
    ChildProcess recorder(VN_SOURCE_DIR "/standin/root/bin/xctrace",
                          {"record", "--template", "Time Profiler", "--device", device, "--output", output.string(),
                           "--time-limit", "60s", "--launch", "--", "/bin/true"},
                          {{"SIM_DEVICE_SET_PATH", set.path()}});
    // Polled without pause: a pause would let the recorder past the window every time.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(output / "DYLD_INSERT_LIBRARIES")) {
      int status = 0;
      ASSERT_NE(::waitpid(recorder.pid(), &status, WNOHANG), recorder.pid()) << "the recorder ended early";
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the recorder wrote no document";
    }
    ::kill(recorder.pid(), SIGINT);
    const int status = recorder.waitForExit();
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(lock);
}

}  // namespace
