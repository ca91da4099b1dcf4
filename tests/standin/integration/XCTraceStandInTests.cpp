// The stand-in trace recorder as the library drives it: stopped with SIGINT as soon as its trace
// document shows, it still ends as a recorder that saved its output; ended any other way, it takes
// its time limit's sleeper with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using vn::testing::ChildProcess;
using vn::testing::eventually;
using vn::testing::ScratchDirectory;

const std::string kDevice = "0F3C1A52-5D1B-4C39-9E0B-7A1F2B3C4D5E";

// A device set holding one booted device: its runtime (this test) holds the lock.
class BootedDeviceSet {
 public:
  BootedDeviceSet() : set_("xctrace-set") {
    std::filesystem::create_directories(set_.path() + "/" + kDevice);
    std::ofstream(set_.path() + "/" + kDevice + "/device.plist") << "<plist/>";
    lock_ = ::open((set_.path() + "/" + kDevice + "/runtime.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  }
  ~BootedDeviceSet() {
    if (lock_ >= 0) ::close(lock_);
  }
  bool booted() const { return lock_ >= 0; }
  std::string path() const { return set_.path(); }

 private:
  ScratchDirectory set_;
  int lock_ = -1;
};

TEST(XCTraceStandIn, AStopAsSoonAsTheDocumentShowsEndsTheRecordingCleanly) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  const std::string& device = kDevice;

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
}

TEST(XCTraceStandIn, TheTimeLimitsSleeperEndsWithTheRecorderWhateverEndsIt) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  for (const int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal));
    const std::string output = set.path() + "/trace-" + std::to_string(signal) + ".trace";
    ChildProcess recorder(VN_SOURCE_DIR "/standin/root/bin/xctrace",
                          {"record", "--template", "Time Profiler", "--device", kDevice, "--output", output,
                           "--time-limit", "14400s", "--launch", "--", "/bin/true"},
                          {{"SIM_DEVICE_SET_PATH", set.path()}});
    std::optional<vn::testing::ProcessStatus> sleeper;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& process : vn::testing::processTable())
            if (process.parent == recorder.pid() && process.name == "sleep") sleeper = process;
          return sleeper.has_value();
        },
        std::chrono::minutes(1)))
        << "the recorder started no sleeper";
    ::kill(recorder.pid(), signal);
    recorder.waitForExit();
    EXPECT_TRUE(eventually(
        [&] {
          const auto now = vn::testing::processStatus(sleeper->pid);
          return !now || now->startTime != sleeper->startTime || !now->running();
        },
        std::chrono::seconds(30)))
        << "the sleeper " << sleeper->pid << " outlived the recorder";
    if (const auto now = vn::testing::processStatus(sleeper->pid); now && now->startTime == sleeper->startTime)
      ::kill(sleeper->pid, SIGKILL);
  }
}

}  // namespace
