/*
 * Runs a child process with its standard streams joined to pipes and follows it until it ends. A
 * successful launch creates the state that the task shares with a detached thread; that thread
 * reaps the child, records its status, wakes the waiters and then calls the termination handler.
 * The other methods read that state under its mutex, and answer with defaults before a launch.
 */
#include "vnp/fnd/Task.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "vnp/paths/Paths.h"

extern char** environ;

namespace vnp::fnd {

namespace {

ErrorRef posixError(int code, const std::string& path) {
  return std::make_shared<Error>(
      kPOSIXErrorDomain, code,
      cf::Dict{{kLocalizedDescriptionKey, std::string(std::strerror(code))}, {kFilePathErrorKey, path}});
}

}  // namespace

std::shared_ptr<Pipe> Pipe::create(ErrorRef* error) {
  std::optional<posix::Pipe> ends = posix::makePipe();
  if (!ends) {
    if (error) *error = posixError(errno, "");
    return nullptr;
  }
  return std::shared_ptr<Pipe>(new Pipe(std::move(*ends)));
}

void Pipe::closeWriting() { ends_.writeEnd.reset(); }

// Blocks until every copy of the write end is closed, the child's included. An error other than an
// interruption ends the reading as end of file does, and the data read so far is returned.
std::string Pipe::readDataToEndOfFile() {
  std::string data;
  char buffer[65536];
  while (true) {
    const auto count = ::read(ends_.readEnd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    data.append(buffer, static_cast<std::size_t>(count));
  }
  return data;
}

// The pid is set before the waiter thread starts and never changes, so it is read without the
// lock; running and waitStatus change under the mutex.
struct Task::State {
  std::mutex mutex;
  std::condition_variable ended;
  pid_t pid = 0;
  bool running = false;
  int waitStatus = 0;
};

Task::~Task() = default;

// The task must be owned by a shared_ptr, since the waiter thread takes shared_from_this().
bool Task::launch(ErrorRef* error) {
  // The state is set only after a successful spawn: a failed launch may be tried again, but a task
  // whose process has ended cannot be launched anew.
  if (state_) {
    if (error) *error = posixError(EALREADY, executablePath_);
    return false;
  }
  const std::string hostPath = paths::host(executablePath_);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::pair<const std::shared_ptr<Pipe>*, int> streams[] = {
      {&standardInput_, STDIN_FILENO}, {&standardOutput_, STDOUT_FILENO}, {&standardError_, STDERR_FILENO}};
  for (const auto& [pipe, target] : streams) {
    if (!*pipe) continue;
    const int source = target == STDIN_FILENO ? (*pipe)->readDescriptor() : (*pipe)->writeDescriptor();
    posix_spawn_file_actions_adddup2(&actions, source, target);
  }
  // Takes effect in the child, so the parent's working directory stays as it is.
  if (currentDirectory_) posix_spawn_file_actions_addchdir_np(&actions, currentDirectory_->c_str());

  // The program sees the path as the caller gave it, while hostPath names the file that is run.
  // All texts are in place before pointers to them are taken, because a growing vector would move
  // them.
  std::vector<std::string> argumentTexts{executablePath_};
  argumentTexts.insert(argumentTexts.end(), arguments_.begin(), arguments_.end());
  std::vector<char*> argv;
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentTexts;
  std::vector<char*> envp;
  // Without an environment of its own the child inherits the parent's; one that is set but empty
  // gives the child no variables at all.
  if (environment_) {
    for (const auto& [name, value] : *environment_) environmentTexts.push_back(name + "=" + value);
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  // posix_spawn returns its error code, so errno is not consulted here.
  const int result =
      ::posix_spawn(&pid, hostPath.c_str(), &actions, nullptr, argv.data(), environment_ ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    if (error) {
      *error = result == ENOENT
                   ? std::make_shared<Error>(kCocoaErrorDomain, kFileNoSuchFileError,
                                             cf::Dict{{kLocalizedDescriptionKey, "The file \u201c" + executablePath_ +
                                                                                     "\u201d doesn\u2019t exist."},
                                                      {kFilePathErrorKey, executablePath_}})
                   : posixError(result, executablePath_);
    }
    return false;
  }
  // The child holds its ends now; the parent's copies would keep end of file from ever coming.
  if (standardOutput_) standardOutput_->closeWriting();
  if (standardError_) standardError_->closeWriting();

  state_ = std::make_shared<State>();
  state_->pid = pid;
  state_->running = true;
  // The waiter owns what it needs, so the handler runs even when the caller has let go of the task.
  std::thread([self = shared_from_this(), state = state_, pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      // The lock is let go before the handler is called, so the handler can ask for the status
      // without blocking on itself.
      std::lock_guard lock(state->mutex);
      state->waitStatus = status;
      state->running = false;
    }
    // Waiters are woken first, so waitUntilExit may return before the handler has run.
    state->ended.notify_all();
    if (self->terminationHandler_) self->terminationHandler_(*self);
  }).detach();
  return true;
}

pid_t Task::processIdentifier() const { return state_ ? state_->pid : 0; }

bool Task::isRunning() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

void Task::terminate() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Only while unreaped: afterwards the number may belong to another process.
  if (state_->running) ::kill(state_->pid, SIGTERM);
}

void Task::waitUntilExit() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  // The condition covers both a process that ended before the wait began and a spurious wakeup.
  state_->ended.wait(lock, [&] { return !state_->running; });
}

int Task::terminationStatus() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  // A running process also gives 0, so ask isRunning() before taking 0 for success.
  if (state_->running) return 0;
  // A child ended by SIGTERM gives 15 with the reason uncaughtSignal; one that calls exit(3) gives
  // 3 with the reason exit.
  return WIFSIGNALED(state_->waitStatus) ? WTERMSIG(state_->waitStatus) : WEXITSTATUS(state_->waitStatus);
}

Task::TerminationReason Task::terminationReason() const {
  if (!state_) return TerminationReason::exit;
  std::lock_guard lock(state_->mutex);
  return !state_->running && WIFSIGNALED(state_->waitStatus) ? TerminationReason::uncaughtSignal
                                                             : TerminationReason::exit;
}

}  // namespace vnp::fnd
