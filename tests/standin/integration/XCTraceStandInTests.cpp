// The stand-in trace recorder as the library drives it: stopped with SIGINT as soon as its trace
// document shows, it still ends as a recorder that saved its output; ended any other way, it takes
// its time limit's sleeper with it and leaves nothing behind; it ends with the process that started
// it and with its device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using vn::testing::ChildProcess;
using vn::testing::eventually;
using vn::testing::ScratchDirectory;

const std::string kDevice = "0F3C1A52-5D1B-4C39-9E0B-7A1F2B3C4D5E";
const std::string kRecorder = VN_SOURCE_DIR "/standin/root/bin/xctrace";

std::vector<std::string> recordArguments(const std::string& output) {
  return {"record", "--template",   "Time Profiler", "--device", kDevice, "--output",
          output,   "--time-limit", "14400s",        "--launch", "--",    "/bin/true"};
}

// The children of `parent` once it has `count` of them, or those it has after `within`.
std::vector<vn::testing::ProcessStatus> childrenOf(pid_t parent, std::size_t count, std::chrono::seconds within) {
  std::vector<vn::testing::ProcessStatus> children;
  eventually(
      [&] {
        children.clear();
        for (const auto& process : vn::testing::processTable())
          if (process.parent == parent) children.push_back(process);
        return children.size() >= count;
      },
      within);
  return children;
}

// A recorder's children: the time limit's sleeper, and the watcher of its caller and device that
// follows it.
std::vector<vn::testing::ProcessStatus> recorderChildren(pid_t recorder) {
  if (childrenOf(recorder, 1, std::chrono::seconds(60)).empty()) return {};
  return childrenOf(recorder, 2, std::chrono::seconds(5));
}

bool ends(const vn::testing::ProcessStatus& process, std::chrono::seconds within) {
  const bool ended = eventually(
      [&] {
        const auto now = vn::testing::processStatus(process.pid);
        return !now || now->startTime != process.startTime || !now->running();
      },
      within);
  if (const auto now = vn::testing::processStatus(process.pid); now && now->startTime == process.startTime)
    ::kill(process.pid, SIGKILL);
  return ended;
}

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
  // As the runtime's end does: the lock is free.
  void shutDown() {
    ::close(lock_);
    lock_ = -1;
  }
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
    ChildProcess recorder(kRecorder,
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

// Ended by a signal it cannot take, the recorder left its arguments' temporary file behind.
TEST(XCTraceStandIn, WhateverEndsTheRecorderItTakesItsChildrenAndLeavesNoFile) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  ScratchDirectory temporary("xctrace-tmp");
  for (const int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal));
    const std::string output = set.path() + "/trace-" + std::to_string(signal) + ".trace";
    ChildProcess recorder(kRecorder, recordArguments(output),
                          {{"SIM_DEVICE_SET_PATH", set.path()}, {"TMPDIR", temporary.path()}});
    const auto children = recorderChildren(recorder.pid());
    ASSERT_FALSE(children.empty()) << "the recorder started no sleeper";
    ::kill(recorder.pid(), signal);
    recorder.waitForExit();
    for (const auto& child : children)
      EXPECT_TRUE(ends(child, std::chrono::seconds(30))) << child.name << " " << child.pid << " outlived the recorder";
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
  }
}

// The recorder and its sleeper ran on for their whole limit after their caller had gone.
TEST(XCTraceStandIn, TheRecordingEndsWithTheProcessThatStartedIt) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  std::vector<std::string> arguments{"-c", "\"$0\" \"$@\" & wait", kRecorder};
  for (const auto& argument : recordArguments(set.path() + "/trace.trace")) arguments.push_back(argument);
  ChildProcess caller("/bin/sh", arguments, {{"SIM_DEVICE_SET_PATH", set.path()}});
  const auto recorders = childrenOf(caller.pid(), 1, std::chrono::seconds(60));
  ASSERT_EQ(recorders.size(), 1u);
  const auto children = recorderChildren(recorders[0].pid);
  ASSERT_FALSE(children.empty()) << "the recorder started no sleeper";
  caller.reap();
  EXPECT_TRUE(ends(recorders[0], std::chrono::seconds(20))) << "the recorder outlived its caller";
  for (const auto& child : children)
    EXPECT_TRUE(ends(child, std::chrono::seconds(20))) << child.name << " " << child.pid << " outlived the recorder";
}

// Started through env by a caller that had gone before the recorder looked, the recorder took its
// new parent for its caller and recorded for its whole limit.
TEST(XCTraceStandIn, ACallerGoneBeforeTheRecorderStartsEndsTheRecording) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  const std::string pidFile = set.path() + "/recorder.pid";
  // The subshell becomes the recorder only once the caller has surely gone.
  std::vector<std::string> arguments{"-c", "(sleep 0.5; exec /usr/bin/env \"$0\" \"$@\") & echo $! > " + pidFile,
                                     kRecorder};
  for (const auto& argument : recordArguments(set.path() + "/trace.trace")) arguments.push_back(argument);
  ChildProcess caller("/bin/sh", arguments, {{"SIM_DEVICE_SET_PATH", set.path()}});
  caller.waitForExit();
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  const auto recorder = vn::testing::processStatus(pid);
  if (!recorder) return;  // ended already
  EXPECT_TRUE(ends(*recorder, std::chrono::seconds(20))) << "the recorder outlived its caller";
  for (const auto& process : vn::testing::processTable())
    if (process.parent == pid) EXPECT_TRUE(ends(process, std::chrono::seconds(20))) << process.name << " outlived it";
}

// The recorder went on recording a device that had shut down.
TEST(XCTraceStandIn, TheRecordingEndsWhenItsDeviceShutsDown) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  ChildProcess recorder(kRecorder, recordArguments(set.path() + "/trace.trace"), {{"SIM_DEVICE_SET_PATH", set.path()}});
  const auto children = recorderChildren(recorder.pid());
  ASSERT_FALSE(children.empty()) << "the recorder started no sleeper";
  set.shutDown();
  // Waited for a minute at most, then killed.
  const int status = recorder.waitForExit();
  ASSERT_TRUE(WIFEXITED(status)) << "the recorder recorded on";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (const auto& child : children)
    EXPECT_TRUE(ends(child, std::chrono::seconds(20))) << child.name << " " << child.pid << " outlived the recorder";
}

}  // namespace
