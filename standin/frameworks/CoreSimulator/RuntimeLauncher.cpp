/*
 * Starts the device runtime as a detached process and returns its pid. launchRuntime prepares
 * descriptors and arguments, then forks twice: the middle child opens a session, forks the
 * runtime, sends its pid back through a pipe and exits, so the runtime is no direct child of this
 * process. A returned pid shows that the fork worked, not that the exec did; a failed exec ends
 * the runtime with status 127.
 */
#include "standin/frameworks/CoreSimulator/RuntimeLauncher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "standin/common/StandinError.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/objc/Runtime.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

extern char** environ;

namespace vnsim::coresimulator {

namespace {

using vnp::posix::Descriptor;

// A descriptor that stays open across exec must not land on 0-2, which the child replaces.
constexpr int kAboveStandardDescriptors = 3;

}  // namespace

std::string runtimeExecutablePath() {
  std::string bundlePath = "/Library/Developer/PrivateFrameworks/CoreSimulator.framework";
  if (auto cls = vnp::objc::lookUpClass("SimDevice")) {
    // A class that belongs to the main bundle does not tell where the framework lies, so the
    // default path stays.
    if (auto bundle = vnp::fnd::Bundle::bundleForClass(*cls); bundle != vnp::fnd::Bundle::mainBundle())
      bundlePath = bundle->bundlePath();
  }
  return vnp::paths::host(bundlePath + "/Resources/bin/vnsim-runtime");
}

std::optional<pid_t> launchRuntime(const RuntimeLaunch& launch, vnp::fnd::ErrorRef* error) {
  if (::access(launch.executable.c_str(), X_OK) != 0) {
    if (error) *error = makeErrnoError("The device runtime " + launch.executable + " cannot be run", errno);
    return std::nullopt;
  }
  Descriptor devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The runtime's log and the boot options are the owner's only, whatever the set's mode.
  Descriptor log = vnp::posix::openRegularFile(launch.logPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log) (void)::fchmod(log.get(), 0600);
  // Copies of the inherited descriptors that are surely above 0-2.
  Descriptor lockCopy = vnp::posix::duplicate(launch.lockFd, kAboveStandardDescriptors);
  Descriptor readyCopy = vnp::posix::duplicate(launch.readyFd, kAboveStandardDescriptors);
  std::optional<vnp::posix::Pipe> pidPipe = vnp::posix::makePipe();
  Descriptor pidRead =
      pidPipe ? vnp::posix::duplicate(pidPipe->readEnd.get(), kAboveStandardDescriptors) : Descriptor();
  Descriptor pidWrite =
      pidPipe ? vnp::posix::duplicate(pidPipe->writeEnd.get(), kAboveStandardDescriptors) : Descriptor();
  // With the originals closed, pidWrite is the only write end left in this process, which the read
  // below relies on.
  pidPipe.reset();
  if (!devNull || !log || !lockCopy || !readyCopy || !pidRead || !pidWrite) {
    if (error) *error = makeErrnoError("Could not prepare the device runtime's descriptors", errno);
    return std::nullopt;
  }

  // Everything the children need is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> arguments = {launch.executable,
                                        "--device",
                                        launch.deviceDirectory,
                                        "--lock-fd",
                                        std::to_string(lockCopy.get()),
                                        "--ready-fd",
                                        std::to_string(readyCopy.get())};
  if (launch.tieTo) {
    arguments.push_back("--tie-to");
    arguments.push_back(std::to_string(*launch.tieTo));
  }
  std::vector<char*> argv;
  // argv points into these strings, so arguments must not change from here on.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Bounds the fallback loop in the child: a limit of 1024 is used as it is, 1048576 becomes
  // 65536.
  const int openLimit = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 65536));
  const pid_t child = ::fork();
  if (child < 0) {
    if (error) *error = makeErrnoError("Could not start the device runtime", errno);
    return std::nullopt;
  }
  if (child == 0) {
    ::setsid();
    // Not being the session's leader, the runtime cannot gain a controlling terminal by opening
    // one.
    const pid_t runtime = ::fork();
    if (runtime == 0) {
      ::dup2(devNull.get(), 0);
      ::dup2(log.get(), 1);
      ::dup2(log.get(), 2);
      // Nothing else of this process reaches the runtime: a pipe end it kept would keep the
      // pipe's reader waiting for as long as the device runs.
      if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // Reached when the call fails, as on a kernel without it. Descriptors are marked, not
        // closed, so the two copies can be exempted afterwards.
        for (int fd = 3; fd < openLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      ::fcntl(lockCopy.get(), F_SETFD, 0);
      ::fcntl(readyCopy.get(), F_SETFD, 0);
      // Exec keeps blocked and ignored signals, so without these resets the runtime would inherit
      // this process's choices.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    int reported = runtime;
    (void)!::write(pidWrite.get(), &reported, sizeof reported);
    ::_exit(runtime > 0 ? 0 : 1);
  }
  // With this end still open, a middle child that died without writing would leave the read
  // waiting forever instead of meeting end of file.
  pidWrite.reset();
  int runtime = -1;
  ssize_t count;
  do {
    count = ::read(pidRead.get(), &runtime, sizeof runtime);
  } while (count < 0 && errno == EINTR);
  // Reaps the middle child, which exits right after its write, so that no zombie is left.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A failed second fork reports -1, and a middle child that died early gives a count of 0; both
  // end here.
  if (count != static_cast<ssize_t>(sizeof runtime) || runtime <= 0) {
    if (error) *error = makeError("Could not start the device runtime");
    return std::nullopt;
  }
  return runtime;
}

}  // namespace vnsim::coresimulator
