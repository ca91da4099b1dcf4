// The stand-in trace recorder as the library drives it: stopped with SIGINT as soon as its trace
// document shows, it still ends as a recorder that saved its output; ended any other way, it takes
// its time limit's sleeper with it and leaves nothing behind; it ends with the process that started
// it and with its device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/darwin/ProcessTable.h"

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

// A shell run as a subreaper, as test runners, containers and session managers are: what its
// descendants leave behind becomes its child, in its own session. Killed and reaped at the end.
class SubreaperShell {
 public:
  explicit SubreaperShell(const std::string& script) {
    std::vector<std::string> words{"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_CHILD_SUBREAPER, 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~SubreaperShell() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SubreaperShell(const SubreaperShell&) = delete;
  SubreaperShell& operator=(const SubreaperShell&) = delete;

 private:
  pid_t pid_ = -1;
};

// Single-quoted for a shell.
std::string quoted(const std::string& word) {
  std::string result = "'";
  for (const char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Under a subreaper of the same session, a recorder whose caller had gone before it looked took
// its new parent for its caller and recorded for its whole limit.
TEST(XCTraceStandIn, UnderASubreaperTheRecordingEndsWithTheCallerThatNamedItself) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  const std::string pidFile = set.path() + "/recorder.pid";
  const std::string errors = set.path() + "/recorder.errors";
  std::string recorder = quoted(kRecorder);
  for (const auto& argument : recordArguments(set.path() + "/trace.trace")) recorder += " " + quoted(argument);
  // The caller names itself as a launcher does, then goes; the subshell becomes the recorder only
  // once it has surely gone, and is left to the subreaper.
  const std::string caller =
      R"(read -r stat < /proc/$$/stat; set -- ${stat##*)}; export VNSIM_TOOL_CALLER="$$ ${20}"; )"
      "(sleep 0.5; exec " +
      recorder + " >/dev/null 2>" + quoted(errors) + ") & echo $! > " + quoted(pidFile);
  SubreaperShell subreaper("export SIM_DEVICE_SET_PATH=" + quoted(set.path()) + "; /bin/sh -c " + quoted(caller) +
                           "; exec sleep 120");
  pid_t pid = 0;
  ASSERT_TRUE(eventually([&] { return (std::ifstream(pidFile) >> pid) && pid > 0; }, std::chrono::seconds(30)));
  const auto started = vn::testing::processStatus(pid);
  ASSERT_TRUE(started);
  EXPECT_TRUE(ends(*started, std::chrono::seconds(20))) << "the recorder outlived its caller";
  EXPECT_NE(fileText(errors).find("xctrace: The process that started the recording ("), std::string::npos)
      << fileText(errors);
}

// Started by the first process of a PID namespace, the recorder took that parent for a reaper
// and ended at once, status 1, saying nothing.
TEST(XCTraceStandIn, StartedByTheFirstProcessOfAPIDNamespaceItRecords) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  const std::vector<std::string> unshare{"-p", "-f", "--mount-proc", "--kill-child"};
  {
    std::vector<std::string> probe = unshare;
    probe.push_back("/bin/true");
    ChildProcess namespaced("/usr/bin/unshare", probe);
    const int status = namespaced.waitForExit();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no PID namespace can be made here";
  }
  const std::string output = set.path() + "/trace.trace";
  const std::string result = set.path() + "/status";
  std::vector<std::string> arguments = unshare;
  arguments.insert(arguments.end(),
                   {"/bin/sh", "-c",
                    "\"$0\" \"$@\" 2>" + quoted(set.path() + "/errors") + "; echo $? > " + quoted(result), kRecorder});
  for (auto argument : recordArguments(output)) {
    arguments.push_back(argument == "14400s" ? "2s" : argument);
  }
  ChildProcess caller("/usr/bin/unshare", arguments, {{"SIM_DEVICE_SET_PATH", set.path()}});
  const int status = caller.waitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(fileText(result), "0\n") << fileText(set.path() + "/errors");
  EXPECT_TRUE(std::filesystem::exists(output + "/arguments"));
}

// The caller a launcher names is compared by its start time too, so a later process given the
// same identifier is not taken for it; a name that is no identity is refused.
TEST(XCTraceStandIn, TheNamedCallerIsTheProcessWithThatStartTime) {
  BootedDeviceSet set;
  ASSERT_TRUE(set.booted());
  const auto named = vnp::darwin::toolCallerEnvironment();
  ASSERT_EQ(named.size(), 1u);
  const auto self = vn::testing::processStatus(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(named[0].second, std::to_string(::getpid()) + " " + std::to_string(self->startTime));

  const std::string errors = set.path() + "/errors";
  struct Case {
    std::string caller;
    std::string said;  // empty for a recorder that records on
  };
  const Case cases[] = {
      {named[0].second, ""},
      {std::to_string(::getpid()) + " " + std::to_string(self->startTime + 1), "started the recording"},
      {"12 x", "Invalid VNSIM_TOOL_CALLER '12 x'"},
      {"5", "Invalid VNSIM_TOOL_CALLER '5'"},  // a pid without its start time
      {"12 34 56", "Invalid VNSIM_TOOL_CALLER '12 34 56'"},
      {"", "Invalid VNSIM_TOOL_CALLER ''"},
  };
  for (const auto& [caller, said] : cases) {
    SCOPED_TRACE(caller);
    std::filesystem::remove_all(set.path() + "/trace.trace");
    std::vector<std::string> arguments{"-c", "exec \"$0\" \"$@\" 2>" + quoted(errors), kRecorder};
    for (const auto& argument : recordArguments(set.path() + "/trace.trace")) arguments.push_back(argument);
    ChildProcess recorder("/bin/sh", arguments, {{"SIM_DEVICE_SET_PATH", set.path()}, {named[0].first, caller}});
    if (said.empty()) {
      ASSERT_FALSE(recorderChildren(recorder.pid()).empty()) << fileText(errors);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      int status = 0;
      EXPECT_EQ(::waitpid(recorder.pid(), &status, WNOHANG), 0) << "ended early: " << fileText(errors);
    } else {
      const int status = recorder.waitForExit();
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_NE(fileText(errors).find(said), std::string::npos) << fileText(errors);
    }
  }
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
