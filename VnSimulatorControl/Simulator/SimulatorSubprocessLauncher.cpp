#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"

#include <signal.h>

#include <optional>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/darwin/ProcessHandle.h"

namespace vn {

namespace {

// The handoff of one spawn's exit status between the device's termination callback and any
// number of waiters, whichever comes first.
class SimulatorExit {
 public:
  void resolve(std::int32_t status) { status_.happen(status); }
  // Never fails and is not ended by cancellation: the status is the caller's to collect.
  Task<std::int32_t> statLoc() const { return ignoringCancellation(status_.waitIgnoringCancellation()); }

 private:
  AsyncEvent<std::int32_t> status_;
};

// The device's answer to one spawn, awaited by a caller who may give up first: a process the device
// reports after that (a stopped runtime answers only once it runs again) is ended at once, so none
// is left running unwatched.
class SpawnAnswer {
 public:
  void started(pid_t pid) {
    {
      vnbase::MutexLock lock(mutex_);
      if (!abandoned_) {
        pid_ = pid;
        event_.happen(pid);
        return;
      }
    }
    kill(pid);
  }
  void failed(std::exception_ptr error) { event_.fail(std::move(error)); }
  // Cancellation ends the wait; the caller then abandons the answer.
  Task<std::int32_t> pid() const { return event_.wait(); }
  void abandon() {
    std::optional<pid_t> started;
    {
      vnbase::MutexLock lock(mutex_);
      abandoned_ = true;
      started = pid_;
    }
    if (started) kill(*started);
  }

 private:
  static void kill(pid_t pid) {
    if (auto handle = vnp::darwin::ProcessHandle::open(pid)) handle->sendSignal(SIGKILL);
  }

  AsyncEvent<std::int32_t> event_;
  vnbase::Mutex mutex_;
  std::optional<pid_t> pid_ VN_GUARDED_BY(mutex_);
  bool abandoned_ VN_GUARDED_BY(mutex_) = false;
};

// The texts a process is started with end at a NUL on the way in; refuse them whole instead.
void refuseNulBytes(const Subprocess& subprocess) {
  auto check = [&](const std::string& text, const std::string& what) {
    if (text.find('\0') != std::string::npos) {
      throw SubprocessError(SubprocessError::TextHoldsNul{subprocess.executable, what});
    }
  };
  check(subprocess.executable, "The executable path");
  for (const auto& argument : subprocess.arguments) check(argument, "An argument");
  for (const auto& [name, value] : subprocess.environment.resolved({})) {
    check(name, "The name of an environment variable");
    check(value, "The environment variable " + name);
  }
}

}  // namespace

bool SimulatorSubprocessLauncher::shouldLaunchStandalone(const Simulator& simulator, Subprocess::LaunchMode mode) {
  switch (mode) {
    case Subprocess::LaunchMode::posixSpawn:
      return true;
    case Subprocess::LaunchMode::launchd:
      return false;
    case Subprocess::LaunchMode::defaultMode:
      break;
  }
  return simulator.state() != TargetState::booted;
}

vnp::cf::Dict SimulatorSubprocessLauncher::spawnOptions(const Subprocess& subprocess, std::optional<int> standardOutput,
                                                        std::optional<int> standardError, bool standalone) {
  vnp::cf::Array arguments{subprocess.executable};
  for (const auto& argument : subprocess.arguments) arguments.emplace_back(argument);
  vnp::cf::Dict environment;
  // Nothing of this process's own environment reaches a program inside the simulator.
  for (const auto& [name, value] : subprocess.environment.resolved({})) environment[name] = value;
  vnp::cf::Dict options{
      {"arguments", std::move(arguments)}, {"environment", std::move(environment)}, {"standalone", standalone}};
  if (standardOutput) options["stdout"] = std::int64_t{*standardOutput};
  if (standardError) options["stderr"] = std::int64_t{*standardError};
  return options;
}

vnp::cf::Dict SimulatorSubprocessLauncher::launchOptions(const std::vector<std::string>& arguments,
                                                         const std::map<std::string, std::string>& environment,
                                                         bool waitForDebugger) {
  vnp::cf::Array argumentValues(arguments.begin(), arguments.end());
  vnp::cf::Dict environmentValues(environment.begin(), environment.end());
  vnp::cf::Dict options{{"arguments", std::move(argumentValues)}, {"environment", std::move(environmentValues)}};
  if (waitForDebugger) options["wait_for_debugger"] = std::int64_t{1};
  return options;
}

namespace {

Task<LaunchedProcess> spawnInSimulator(std::shared_ptr<Simulator> simulator, Subprocess subprocess,
                                       std::optional<int> standardOutput, std::optional<int> standardError) {
  refuseNulBytes(subprocess);
  // The device looks a relative program up in its own directories; argv[0] stays as given.
  const std::string program = canonicalPlatformPath(subprocess.executable);
  const bool standalone = SimulatorSubprocessLauncher::shouldLaunchStandalone(*simulator, subprocess.mode);
  auto options = SimulatorSubprocessLauncher::spawnOptions(subprocess, standardOutput, standardError, standalone);
  auto exit = std::make_shared<SimulatorExit>();
  auto answer = std::make_shared<SpawnAnswer>();
  const auto queue = userInitiatedQueue();
  VnObjCExceptionGuard::guarded([&] {
    simulator->device()->spawnAsyncWithPath(
        program, options, queue, [exit](int status) { exit->resolve(status); }, queue,
        [answer](vnp::fnd::ErrorRef error, pid_t pid) {
          if (error) {
            answer->failed(std::make_exception_ptr(*error));
          } else {
            answer->started(pid);
          }
        });
  });
  std::int32_t pid = 0;
  std::exception_ptr failure;
  try {
    pid = co_await answer->pid();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    answer->abandon();
    std::rethrow_exception(failure);
  }
  LaunchedProcess launched;
  launched.processIdentifier = pid;
  // Signals then reach this process only, even once its identifier is free again.
  launched.handle = vnp::darwin::ProcessHandle::open(pid);
  launched.exitStatLoc = [exit] { return exit->statLoc(); };
  co_return launched;
}

}  // namespace

Task<LaunchedProcess> SimulatorSubprocessLauncher::spawn(Subprocess subprocess, std::optional<int>,
                                                         std::optional<int> standardOutput,
                                                         std::optional<int> standardError, Logger) {
  return spawnInSimulator(simulator_, std::move(subprocess), standardOutput, standardError);
}

}  // namespace vn
