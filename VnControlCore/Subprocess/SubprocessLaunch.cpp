/*
 * Starts a child, watches for its end and judges how it ended. The start resolves the streams,
 * spawns the child, closes the parent's copies of the child's output ends and sets a watch going.
 * That watch reaps the child, lets the output readers finish and only then publishes the status
 * through the shared broadcast. Running to completion waits on the same broadcast, applies the
 * exit policy and then takes the captures.
 */
#include "VnControlCore/Subprocess/SubprocessLaunch.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "VnControlCore/IO/DescriptorReader.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "vnp/posix/Descriptor.h"

namespace vn {
namespace {

// Seconds each output reader gets, after the child is reaped, to reach end of file.
constexpr double kReaderGracePeriod = 4.0;

void closeDescriptor(std::optional<int>& descriptor) {
  // The optional is emptied as the descriptor passes to a temporary owner, which closes it on
  // leaving the scope. A second call therefore finds nothing left to close.
  vnp::posix::Descriptor owner(std::exchange(descriptor, std::nullopt).value_or(-1));
}

// Runs once per child until its end is published, whether anyone waits or not.
Task<void> exitWatch(std::function<Task<std::int32_t>()> exitStatLoc, std::shared_ptr<ExitBroadcast> broadcast,
                     std::vector<std::shared_ptr<DescriptorReader>> readers, Logger logger, std::string name,
                     std::int32_t processIdentifier) {
  // Held back instead of leaving at once, so that the reaping is announced and the readers are
  // waited for on failure too.
  std::exception_ptr failure;
  std::int32_t raw = 0;
  try {
    raw = co_await exitStatLoc();
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the wait for the readers, so that news of the reaping is not delayed by slow
  // output.
  broadcast->reaped.happen();
  for (const auto& reader : readers) {
    // A grandchild that inherited the pipe can hold it open after the child is gone, hence the
    // limit. The readers are awaited in turn, so two stuck ones delay the status by about 8
    // seconds.
    co_await reader->finished(kReaderGracePeriod);
  }
  if (failure) {
    broadcast->exited.fail(failure);
    co_return;
  }
  const auto status = TerminationStatus::fromStatLoc(raw);
  if (logger) {
    logger->log("Process " + std::to_string(processIdentifier) + " (" + name + ") exited with " +
                (status.isSignalled() ? "signal " : "code ") + std::to_string(status.number()));
  }
  // Published last, so whoever receives the status finds the captured output as complete as the
  // grace period allowed.
  broadcast->exited.happen(status);
}

}  // namespace

namespace detail {

Task<StartedCore> startCore(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                            Subprocess::OutputKind::Case output, Subprocess::OutputKind::Case error,
                            Subprocess::Input input, Logger logger) {
  // Checked before any stream is opened, so this throw has nothing to undo.
  if (!launcher->supportsStandardInput() && !input.isClosed()) {
    throw SubprocessError(SubprocessError::InputUnsupported{subprocess.executable});
  }
  ResolvedOutput out = resolveHostOutput(output);
  // Optional so that the handler below can tell which step failed: empty when the error stream
  // could not be resolved, set when the input was at fault.
  std::optional<ResolvedOutput> err;
  std::optional<int> in;
  try {
    err = resolveHostOutput(error);
    in = resolveHostInput(input);
  } catch (...) {
    out.sink.release();
    if (err) {
      err->sink.release();
    }
    throw;
  }
  const std::string name = std::filesystem::path(subprocess.executable).filename().string();

  std::exception_ptr failure;
  LaunchedProcess launched;
  try {
    launched = co_await launcher->spawn(subprocess, in, out.sink.childDescriptor, err->sink.childDescriptor, logger);
  } catch (...) {
    failure = std::current_exception();
  }
  // The child never started, so both sinks and the input descriptor are given up here before the
  // launcher's error goes on to the caller.
  if (failure) {
    out.sink.release();
    err->sink.release();
    closeDescriptor(in);
    std::rethrow_exception(failure);
  }
  // A pipe reaches end of file only when no write end is left open. If the parent kept its copies,
  // the readers would wait out their full grace period after the child had ended.
  closeDescriptor(out.sink.childDescriptor);
  closeDescriptor(err->sink.childDescriptor);
  if (logger) {
    logger->log(name + " Launched with pid " + std::to_string(launched.processIdentifier));
  }

  auto broadcast = std::make_shared<ExitBroadcast>();
  std::vector<std::shared_ptr<DescriptorReader>> readers;
  // Sinks without a reader are passed over, so the watch waits only for streams that the parent
  // itself reads.
  for (const auto* sink : {&out.sink, &err->sink}) {
    if (sink->reader) {
      readers.push_back(sink->reader);
    }
  }
  // Started here and not by the first waiter, so the child is reaped even if nobody asks for its
  // status.
  broadcast->watch = spawn(Strand(), exitWatch(launched.exitStatLoc, broadcast, std::move(readers), logger, name,
                                               launched.processIdentifier));
  closeDescriptor(in);

  RunningSubprocess running{launched.processIdentifier, broadcast, logger, launched.handle};
  // The captures are handed on as functions because the child has only just started; they are
  // meant to be called after its end.
  co_return StartedCore{running, out.capture, err->capture};
}

Task<CompletedCore> runCore(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                            Subprocess::OutputKind::Case output, Subprocess::OutputKind::Case error,
                            Subprocess::Input input, ExitPolicy exitPolicy, std::optional<double> timeout,
                            Logger logger) {
  StartedCore started =
      co_await startCore(subprocess, std::move(launcher), output, error, std::move(input), std::move(logger));
  const std::int32_t pid = started.running.processIdentifier;
  // Without a timeout this waits until the end is published, so an absent status means a timeout
  // was given and can be read below.
  std::optional<TerminationStatus> status = co_await started.running.exit->status(timeout);
  if (!status) {
    // The child keeps running; its watch publishes the status later.
    throw SubprocessError(SubprocessError::TimedOut{*timeout, subprocess.executable, pid});
  }
  // Judged before the captures are taken: a refused status throws, and the output is then read
  // only where it supplies the error message.
  checkTermination(subprocess, *status, exitPolicy, pid, error, started.captureErr);
  CapturedValue standardOutput = started.captureOut();
  CapturedValue standardError = started.captureErr();
  co_return CompletedCore{pid, *status, std::move(standardOutput), std::move(standardError)};
}

Task<void> terminateIfStarted(std::shared_ptr<std::optional<RunningSubprocess>> started, double gracePeriod) {
  // Empty when the launch failed before a child was recorded, which leaves nothing to terminate.
  if (!*started) co_return;
  RunningSubprocess running = **started;
  std::exception_ptr failure;
  try {
    co_await running.terminate(SIGTERM, gracePeriod);
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure stops here and is at most logged, so it cannot take the place of the body's own
  // value or error.
  if (failure && running.logger) {
    running.logger->error()->log(errorText(failure));
  }
}

}  // namespace detail

Task<RunningSubprocess> launch(Subprocess subprocess, std::shared_ptr<SubprocessLauncher> launcher,
                               Subprocess::Output<> output, Subprocess::Output<> error, Subprocess::Input input,
                               Logger logger) {
  // Both outputs are of the kind that captures nothing, so the capture functions are dropped and
  // only the handle is returned.
  detail::StartedCore core = co_await detail::startCore(std::move(subprocess), std::move(launcher), output.kind(),
                                                        error.kind(), std::move(input), std::move(logger));
  co_return core.running;
}

void checkTermination(const Subprocess& subprocess, const TerminationStatus& status, const ExitPolicy& policy,
                      std::int32_t processIdentifier, const Subprocess::OutputKind::Case& errorKind,
                      const std::function<CapturedValue()>& captureErr) {
  if (policy.accepts(status)) {
    return;
  }
  std::optional<std::string> message;
  if (std::holds_alternative<Subprocess::OutputKind::LoggerCapturingErrorMessage>(errorKind)) {
    // This output kind is declared to capture a std::string, so the get matches. For other kinds
    // the message stays absent, even if standard error was captured.
    message = std::get<std::string>(captureErr());
  }
  throw SubprocessError(SubprocessError::UnacceptableTermination{status, policy, subprocess.executable,
                                                                 processIdentifier, std::move(message)});
}

Task<Subprocess::Completed<std::string, std::string>> run(Subprocess subprocess,
                                                          std::shared_ptr<SubprocessLauncher> launcher,
                                                          Subprocess::Input input, ExitPolicy exitPolicy,
                                                          std::optional<double> timeout, Logger logger) {
  // Passing two string outputs selects the template overload of run, not this one again.
  return run(std::move(subprocess), std::move(launcher), Subprocess::Output<>::string(), Subprocess::Output<>::string(),
             std::move(input), std::move(exitPolicy), timeout, std::move(logger));
}

}  // namespace vn
