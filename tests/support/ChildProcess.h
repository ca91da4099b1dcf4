// A host child for tests that read the process table: started with exactly the given environment
// and no standard streams, killed and reaped when the test ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "VnControlCore/Processes/ProcessFetcher.h"
#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "tests/support/Eventually.h"

namespace vn::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
               const Subprocess::EnvironmentMap& environment = {})
      : pid_(HostSubprocess::spawn(executable, arguments, environment, std::nullopt, std::nullopt, std::nullopt)) {}
  ~ChildProcess() { reap(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the child runs the program at `path` (its exec has finished, so what it set up
  // before, such as ignored signals, is in place). False after a minute.
  bool waitUntilRunning(const std::filesystem::path& path) const {
    const auto expected = std::filesystem::canonical(path).string();
    ProcessFetcher fetcher;
    return eventually(
        [&] {
          auto info = fetcher.processInfo(pid_);
          return info && info->launchPath == expected;
        },
        std::chrono::minutes(1));
  }

  // Waits for the child to end by itself and reaps it; returns its raw wait status. Killed after a
  // minute, so a child that never ends fails its test instead of hanging it.
  int waitForExit() {
    int status = 0;
    const bool ended =
        pid_ > 0 && eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::minutes(1));
    if (!ended) return reap();
    pid_ = -1;
    return status;
  }

  // Kills (unless already reaped) and reaps the child; returns its raw wait status.
  int reap() {
    int status = 0;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return status;
  }

 private:
  pid_t pid_;
};

}  // namespace vn::testing
