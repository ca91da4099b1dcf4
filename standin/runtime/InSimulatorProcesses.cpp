#include "standin/runtime/InSimulatorProcesses.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

struct InSimulatorProcesses::Child {
  explicit Child(asio::io_context& io) : exit(io) {}
  asio::posix::stream_descriptor exit;
  // The executable's file name; empty for the group's keeper.
  std::string name;
  EndHandler onEnd;
};

InSimulatorProcesses::InSimulatorProcesses(asio::io_context& io, std::string dataDirectory)
    : io_(io), dataDirectory_(std::move(dataDirectory)), graceTimer_(io) {}

InSimulatorProcesses::~InSimulatorProcesses() {
  if (group_ > 0) ::killpg(group_, SIGKILL);
}

std::string InSimulatorProcesses::simtoolsPath() {
  std::error_code ignored;
  return (std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / "vnsim-simtools").string();
}

bool InSimulatorProcesses::start(std::string* error) {
  // The keeper is vnsim-simtools' idle applet, started here by hand: it must lead a group of its
  // own and learn of this process's death (SIGUSR1), when it takes the whole group with it. The
  // signals it waits for are blocked before it runs, so none is lost in between.
  const std::string program = simtoolsPath();
  const pid_t runtime = ::getpid();
  sigset_t awaited;
  sigemptyset(&awaited);
  for (int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&awaited, signal);
  const pid_t keeper = ::fork();
  if (keeper < 0) {
    *error = std::string("cannot start the process group's keeper: ") + std::strerror(errno);
    return false;
  }
  if (keeper == 0) {
    // Only system calls from here on: this process may have had other threads.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::setpgid(0, 0);
    ::sigprocmask(SIG_SETMASK, &awaited, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (::getppid() != runtime) ::_exit(1);
    const char* const argv[] = {kKeeperApplet, nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  // Set on both sides, so the group exists whichever runs first.
  ::setpgid(keeper, keeper);
  group_ = keeper;
  asio::post(io_, [this, keeper] { watch(keeper, "", nullptr); });
  return true;
}

std::optional<pid_t> InSimulatorProcesses::spawn(const SpawnRequest& request, EndHandler onEnd,
                                                 const std::optional<std::string>& directory) {
  vnbase::MutexLock guard(mutex_);
  if (ending_ || group_ <= 0) {
    errno = ESHUTDOWN;
    return std::nullopt;
  }
  auto pid = request.spawn(directory.value_or(dataDirectory_), group_);
  if (pid) {
    asio::post(io_, [this, pid = *pid, name = std::filesystem::path(request.path()).filename().string(),
                     onEnd = std::move(onEnd)] { watch(pid, name, onEnd); });
  }
  return pid;
}

void InSimulatorProcesses::watch(pid_t pid, std::string name, EndHandler onEnd) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto child = std::make_shared<Child>(io_);
  child->name = std::move(name);
  child->onEnd = std::move(onEnd);
  if (pidfd < 0) {
    // Only this process reaps its children, so an unopenable one has vanished some other way.
    if (child->onEnd) child->onEnd(pid, SIGKILL);
    return;
  }
  child->exit.assign(pidfd);
  children_[pid] = child;
  child->exit.async_wait(asio::posix::stream_descriptor::wait_read, [this, pid](const std::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    reaped(pid, result == pid ? status : SIGKILL);
  });
}

void InSimulatorProcesses::reaped(pid_t pid, int status) {
  auto it = children_.find(pid);
  if (it == children_.end()) return;
  auto child = it->second;
  children_.erase(it);
  if (crashReports_ && !child->name.empty() && WIFSIGNALED(status) &&
      CrashReportWriter::isCrashSignal(WTERMSIG(status))) {
    crashReports_->write({child->name, pid, WTERMSIG(status), std::nullopt}, CrashReportWriter::Format::ips, 0,
                         nullptr);
  }
  if (child->onEnd) child->onEnd(pid, status);
  if (onAllEnded_ && children_.empty()) finishEnding();
}

void InSimulatorProcesses::endAll(std::function<void()> done) {
  {
    vnbase::MutexLock guard(mutex_);
    ending_ = true;
  }
  // Spawns posted before ending began are being watched by now.
  asio::post(io_, [this, done = std::move(done)]() mutable {
    onAllEnded_ = std::move(done);
    if (children_.empty()) return finishEnding();
    ::killpg(group_, SIGTERM);
    // The keeper waits for everyone else, so the group stays theirs until they are gone.
    graceTimer_.expires_after(kTerminationGrace);
    graceTimer_.async_wait([this](const std::error_code& error) {
      if (error || !onAllEnded_) return;
      ::killpg(group_, SIGKILL);
      graceTimer_.expires_after(kTerminationGrace);
      graceTimer_.async_wait([this](const std::error_code& error) {
        if (!error && onAllEnded_) finishEnding();
      });
    });
  });
}

void InSimulatorProcesses::finishEnding() {
  graceTimer_.cancel();
  for (auto& [pid, child] : children_) child->exit.close();
  children_.clear();
  group_ = 0;
  if (auto done = std::exchange(onAllEnded_, nullptr)) done();
}

}  // namespace vnsim::runtime
