/*
 * Follows one launched process until it counts as terminated. Two shared events carry the
 * progress: `exited` happens when the process is gone, `terminationFinished_` once its outputs
 * have been finished after that. The factory ties the exit watch to the first event and spawns the
 * task that leads from it to the second, on which both waiting and terminating callers wait. The
 * coroutines take the shared pointers and not the application, so they neither keep it alive nor
 * reach into it.
 */
#include "VnSimulatorControl/Commands/SimulatorLaunchedApplication.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/darwin/ProcessHandle.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

// Fires markExited once the process ends, on the application's own serial queue.
class SimulatorLaunchedApplication::ExitWatch {
 public:
  ExitWatch(std::shared_ptr<vnp::darwin::ProcessHandle> process, std::shared_ptr<TerminationState> state)
      : process_(std::move(process)), queue_(kTerminationQueueLabel), descriptor_(queue_.executor()) {
    // The stream descriptor closes what it is given, so it gets a duplicate and the handle's own
    // descriptor stays open.
    auto duplicate = vnp::posix::duplicate(process_->exitDescriptor());
    if (!duplicate) {
      // Without a way to watch it, the process would never be seen to end: take it as ended.
      state->markExited();
      return;
    }
    descriptor_.assign(duplicate.release());
    // An error other than the abort counts as an exit too, or the waiters would not be woken. The
    // abort comes from cancel() closing the descriptor and says nothing about the process.
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, [state](const std::error_code& error) {
      if (error != asio::error::operation_aborted) state->markExited();
    });
  }
  const std::shared_ptr<vnp::darwin::ProcessHandle>& process() const { return process_; }
  // The descriptor belongs to the queue: it is closed there.
  static void cancel(const std::shared_ptr<ExitWatch>& watch) {
    // The posted handler holds the watch, which therefore lives until the close has run.
    asio::post(watch->queue_.executor(), [watch] {
      std::error_code ignored;
      watch->descriptor_.close(ignored);
    });
  }

 private:
  // queue_ must stay declared before descriptor_: the descriptor is built on the queue's executor
  // and has to be destroyed first.
  std::shared_ptr<vnp::darwin::ProcessHandle> process_;
  vnp::dispatch::Queue queue_;
  asio::posix::stream_descriptor descriptor_;
};

SimulatorLaunchedApplication::SimulatorLaunchedApplication(ApplicationLaunchConfiguration configuration,
                                                           std::int32_t processIdentifier, ProcessTerminator terminator)
    : configuration_(std::move(configuration)),
      processIdentifier_(processIdentifier),
      terminator_(std::move(terminator)) {}

std::shared_ptr<SimulatorLaunchedApplication> SimulatorLaunchedApplication::make(
    const Simulator& simulator, ApplicationLaunchConfiguration configuration,
    std::vector<std::shared_ptr<FileBackedOutput>> outputs, std::int32_t processIdentifier) {
  return make(simulator.logger(), std::move(configuration), std::move(outputs), processIdentifier);
}

std::shared_ptr<SimulatorLaunchedApplication> SimulatorLaunchedApplication::make(
    Logger logger, ApplicationLaunchConfiguration configuration, std::vector<std::shared_ptr<FileBackedOutput>> outputs,
    std::int32_t processIdentifier) {
  ProcessTerminator terminator(ProcessTerminator::Configuration::defaultConfiguration(),
                               std::make_shared<ProcessFetcher>(), Strand(vnp::dispatch::Queue::main()),
                               std::move(logger));
  std::shared_ptr<SimulatorLaunchedApplication> application(
      new SimulatorLaunchedApplication(std::move(configuration), processIdentifier, std::move(terminator)));
  if (auto process = vnp::darwin::ProcessHandle::open(processIdentifier)) {
    application->exitWatch_ = std::make_shared<ExitWatch>(std::move(process), application->state_);
  } else {
    // Gone before it could be watched: an exit source would never fire for it.
    application->state_->markExited();
  }
  // The task is not given the application: a strong reference would form a cycle through
  // terminationTask_ and keep the destructor from running while the task waits.
  application->terminationTask_ =
      spawn(Strand(), awaitTermination(application->state_, std::move(outputs), application->terminationFinished_));
  return application;
}

SimulatorLaunchedApplication::~SimulatorLaunchedApplication() {
  if (exitWatch_) ExitWatch::cancel(exitWatch_);
  if (terminationTask_) terminationTask_->cancel();
}

Task<void> SimulatorLaunchedApplication::awaitTermination(std::shared_ptr<TerminationState> state,
                                                          std::vector<std::shared_ptr<FileBackedOutput>> outputs,
                                                          std::shared_ptr<AsyncEvent<>> finished) {
  co_await state->exited.wait();
  for (const auto& output : outputs) co_await output->finish();
  finished->happen();
}

Task<void> SimulatorLaunchedApplication::waitForTermination() {
  return waitForTermination(state_, terminationFinished_);
}

Task<void> SimulatorLaunchedApplication::waitForTermination(std::shared_ptr<TerminationState> state,
                                                            std::shared_ptr<AsyncEvent<>> finished) {
  co_await checkCancellation();
  co_await finished->wait();
  co_await checkCancellation();
  // The flag is read only after the finish, because a kill that failed takes it back: its value
  // before the wait would not tell how the process ended.
  bool terminated = false;
  {
    vnbase::MutexLock guard(state->lock);
    terminated = state->explicitlyTerminated;
  }
  if (terminated) throwCancellation();
}

// Without an exit watch the handle is null, but then make() has already marked the process as
// exited and the kill is skipped.
Task<void> SimulatorLaunchedApplication::terminate() {
  return terminate(state_, terminationFinished_, terminator_, exitWatch_ ? exitWatch_->process() : nullptr);
}

Task<void> SimulatorLaunchedApplication::terminate(std::shared_ptr<TerminationState> state,
                                                   std::shared_ptr<AsyncEvent<>> finished, ProcessTerminator terminator,
                                                   std::shared_ptr<vnp::darwin::ProcessHandle> process) {
  // The first caller to find the process running sets the flag and kills; a second one finds it
  // set and just waits below. After a natural exit the flag stays false, so waitForTermination()
  // returns normally.
  bool kill = false;
  {
    vnbase::MutexLock guard(state->lock);
    if (!state->exited.hasHappened() && !state->explicitlyTerminated) {
      state->explicitlyTerminated = true;
      kill = true;
    }
  }
  if (kill && process) {
    std::exception_ptr failure;
    try {
      co_await terminator.terminate(process);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      {
        // Clearing the flag lets a later terminate() try again and keeps a later natural exit from
        // being reported as a cancellation.
        vnbase::MutexLock guard(state->lock);
        state->explicitlyTerminated = false;
      }
      std::rethrow_exception(failure);
    }
  }
  co_await finished->wait();
}

std::string SimulatorLaunchedApplication::description() const {
  // This turns true as soon as the process ends, which can be before its outputs are finished.
  return "Application Operation " + configuration_.description() + " | pid " + std::to_string(processIdentifier_) +
         " | Exited " + (state_->exited.hasHappened() ? "true" : "false");
}

}  // namespace vn
