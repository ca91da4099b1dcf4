// Starting a described child on a launcher and using it: start (the common core), launch,
// run to completion with a policy and a time limit, and withRunning around a body.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "VnControlCore/Async/CleanUp.h"
#include "VnControlCore/Subprocess/HostStreams.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"
#include "VnControlCore/Subprocess/Subprocess.h"
#include "VnControlCore/Subprocess/SubprocessLauncher.h"

namespace vn {

template <class T, class U>
struct StartedSubprocess {
  RunningSubprocess running;
  std::function<T()> captureOut;
  std::function<U()> captureErr;
};

namespace detail {

struct StartedCore {
  RunningSubprocess running;
  std::function<CapturedValue()> captureOut;
  std::function<CapturedValue()> captureErr;
};

struct CompletedCore {
  std::int32_t processIdentifier = 0;
  TerminationStatus status = TerminationStatus::exited(0);
  CapturedValue standardOutput;
  CapturedValue standardError;
};

Task<StartedCore> startCore(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                            Subprocess::OutputKind::Case output, Subprocess::OutputKind::Case error,
                            Subprocess::Input input, Logger logger);

Task<CompletedCore> runCore(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                            Subprocess::OutputKind::Case output, Subprocess::OutputKind::Case error,
                            Subprocess::Input input, ExitPolicy exitPolicy, std::optional<double> timeout,
                            Logger logger);

// Terminates the child, when it was started, with SIGTERM and the grace period; a failure to
// learn the status is only logged, since the status is not wanted.
Task<void> terminateIfStarted(std::shared_ptr<std::optional<RunningSubprocess>> started, double gracePeriod);

}  // namespace detail

// Resolves the streams, spawns the child, closes the parent's copies of the child's ends and
// starts the child's exit watch. Throws SubprocessError::inputUnsupported when the launcher
// cannot connect a standard input and `input` is not closed, a stream's resolution error, or the
// launcher's error, after undoing what was opened.
template <class T, class U>
Task<StartedSubprocess<T, U>> start(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                                    Subprocess::Output<T> output, Subprocess::Output<U> error, Subprocess::Input input,
                                    Logger logger) {
  detail::StartedCore core = co_await detail::startCore(std::move(subprocess), std::move(launcher), output.kind(),
                                                        error.kind(), std::move(input), std::move(logger));
  co_return StartedSubprocess<T, U>{core.running, [capture = core.captureOut] { return captured<T>(capture()); },
                                    [capture = core.captureErr] { return captured<U>(capture()); }};
}

Task<RunningSubprocess> launch(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                               Subprocess::Output<> output, Subprocess::Output<> error, Subprocess::Input input,
                               Logger logger);

// The policy step of run: throws SubprocessError::unacceptableTermination when the policy refuses
// the status. Only a standard error captured with loggerCapturingErrorMessage gives the message.
void checkTermination(const Subprocess& subprocess, const TerminationStatus& status, const ExitPolicy& policy,
                      std::int32_t processIdentifier, const Subprocess::OutputKind::Case& errorKind,
                      const std::function<CapturedValue()>& captureErr);

// Starts the child, waits for its end (throwing SubprocessError::timedOut after `timeout`
// seconds, the child left running), judges the end by the policy and returns the captures.
template <class T, class U>
Task<Subprocess::Completed<T, U>> run(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                                      Subprocess::Output<T> output, Subprocess::Output<U> error,
                                      Subprocess::Input input, ExitPolicy exitPolicy, std::optional<double> timeout,
                                      Logger logger) {
  std::string executable = subprocess.executable;
  detail::CompletedCore core =
      co_await detail::runCore(std::move(subprocess), std::move(launcher), output.kind(), error.kind(),
                               std::move(input), std::move(exitPolicy), timeout, std::move(logger));
  co_return Subprocess::Completed<T, U>{executable, core.processIdentifier, core.status,
                                        captured<T>(core.standardOutput), captured<U>(core.standardError)};
}

// run with both streams captured as text.
Task<Subprocess::Completed<std::string, std::string>> run(Subprocess subprocess,
                                                          std::shared_ptr<SubprocessLauncher> launcher,
                                                          Subprocess::Input input, ExitPolicy exitPolicy,
                                                          std::optional<double> timeout, Logger logger);

namespace detail {

template <class R>
Task<R> launchThenRun(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher, Subprocess::Output<> output,
                      Subprocess::Output<> error, Subprocess::Input input, Logger logger,
                      std::shared_ptr<std::optional<RunningSubprocess>> started,
                      std::function<Task<R>(RunningSubprocess)> body) {
  RunningSubprocess running = co_await launch(std::move(subprocess), std::move(launcher), std::move(output),
                                              std::move(error), std::move(input), std::move(logger));
  started->emplace(running);
  co_return co_await body(running);
}

}  // namespace detail

// Keeps the child running while the body runs, then (whether the body returned or failed)
// terminates it with SIGTERM and the grace period before SIGKILL, and returns the body's value or
// rethrows its error.
template <class R>
Task<R> withRunning(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher, Subprocess::Output<> output,
                    Subprocess::Output<> error, Subprocess::Input input, double gracePeriod, Logger logger,
                    std::function<Task<R>(RunningSubprocess)> body) {
  // The launch is part of the body, so a child that was started is terminated however the start
  // or the body ended, also when this task was cancelled between the two.
  auto started = std::make_shared<std::optional<RunningSubprocess>>();
  Task<R> launchedBody =
      detail::launchThenRun<R>(std::move(subprocess), std::move(launcher), std::move(output), std::move(error),
                               std::move(input), std::move(logger), started, std::move(body));
  auto terminate = [started, gracePeriod](std::exception_ptr) {
    return detail::terminateIfStarted(started, gracePeriod);
  };
  co_return co_await withCleanUp(std::move(launchedBody), terminate);
}

// withRunning on a new host launcher.
template <class R>
Task<R> withRunning(Subprocess subprocess, Subprocess::Output<> output, Subprocess::Output<> error,
                    Subprocess::Input input, double gracePeriod, Logger logger,
                    std::function<Task<R>(RunningSubprocess)> body) {
  return withRunning<R>(std::move(subprocess), std::make_shared<HostSubprocessLauncher>(), std::move(output),
                        std::move(error), std::move(input), gracePeriod, std::move(logger), std::move(body));
}

}  // namespace vn
