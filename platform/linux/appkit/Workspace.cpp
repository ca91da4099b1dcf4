// The workspace of this host: applications opened through it are host processes it started, and
// they count as running until they end. Nothing outside this process is listed.
#include "vnp/appkit/Workspace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"

// Starts bundles' executables as child processes and tracks them by process identifier. An open
// request resolves the bundle, returns the application already running from that bundle path or
// spawns a new one, and then hands the result to the completion on the workspace's queue. Whether
// an application still runs is found by polling the child when someone asks, not by a signal
// handler. The workspace lock guards the list and is taken before an application's own lock, never
// the other way round.
extern char** environ;

namespace vnp::appkit {

RunningApplication::~RunningApplication() = default;
Workspace::~Workspace() = default;

namespace {

class HostApplication final : public RunningApplication {
 public:
  HostApplication(pid_t pid, std::optional<std::string> identifier, std::string path)
      : pid_(pid), identifier_(std::move(identifier)), path_(std::move(path)) {}

  std::optional<std::string> bundleIdentifier() const override { return identifier_; }
  pid_t processIdentifier() const override { return pid_; }
  // Identifies the application when a later open looks for a running instance.
  const std::string& bundlePath() const { return path_; }
  std::string className() const override { return "NSRunningApplication"; }
  std::string description() const override {
    return "<NSRunningApplication: pid=" + std::to_string(pid_) + ", " + identifier_.value_or("(null)") + ", " + path_ +
           ">";
  }
  // Brings nothing to the front and ignores the options; the result only says whether the process
  // is still alive.
  bool activateWithOptions(ApplicationActivationOptions) override { return running(); }

  // Our own child: reaped here once it has ended, so its identifier is never mistaken for it.
  bool running() {
    vnbase::MutexLock hold(lock_);
    // Once reaped, the number may be given to another child, so waitpid must not be called for it
    // again.
    if (ended_) return false;
    // With WNOHANG, waitpid returns 0 while the child runs, its pid once it is reaped, and -1 on
    // failure, for example when something else already reaped it. Both nonzero results count as
    // ended.
    ended_ = ::waitpid(pid_, nullptr, WNOHANG) != 0;
    return !ended_;
  }

 private:
  const pid_t pid_;
  const std::optional<std::string> identifier_;
  const std::string path_;
  vnbase::Mutex lock_;
  bool ended_ VN_GUARDED_BY(lock_) = false;
};

fnd::ErrorRef openError(const std::string& path, int code, const std::string& reason) {
  return std::make_shared<fnd::Error>(
      fnd::kCocoaErrorDomain, code,
      cf::Dict{{fnd::kLocalizedDescriptionKey, "The application at \"" + path + "\" cannot be opened: " + reason},
               {fnd::kFilePathErrorKey, path}});
}

class HostWorkspace final : public Workspace {
 public:
  std::vector<std::shared_ptr<RunningApplication>> runningApplications() const override {
    vnbase::MutexLock hold(lock_);
    std::vector<std::shared_ptr<RunningApplication>> running;
    for (const auto& application : applications_) {
      if (application->running()) running.push_back(application);
    }
    return running;
  }

  // The lookup and spawn happen on the caller's thread; only the completion is deferred. It gets
  // either an application or an error, never both, and runs without the workspace lock held by
  // this call.
  void openApplicationAtURL(const std::string& path, const OpenConfiguration& configuration,
                            OpenCompletion completion) override {
    std::shared_ptr<RunningApplication> opened;
    fnd::ErrorRef error;
    open(path, configuration, opened, error);
    queue_.async([completion = std::move(completion), opened, error] { completion(opened, error); });
  }

 private:
  void open(const std::string& path, const OpenConfiguration& configuration,
            std::shared_ptr<RunningApplication>& opened, fnd::ErrorRef& error) {
    const auto bundle = fnd::Bundle::bundleWithPath(path);
    // A path that is no bundle and a bundle without an executable both end up empty here and share
    // one error.
    const std::optional<std::string> executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable) {
      error = openError(path, fnd::kFileNoSuchFileError, "it has no executable");
      return;
    }
    // Held from the search through the spawn, so two simultaneous opens of one bundle cannot both
    // start a process.
    vnbase::MutexLock hold(lock_);
    for (const auto& application : applications_) {
      // Compares the bundle's own path, not the caller's spelling. An ended instance does not
      // match, so the bundle is started afresh.
      if (application->bundlePath() == bundle->bundlePath() && application->running()) {
        if (configuration.activates) application->activateWithOptions(0);
        opened = application;
        return;
      }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
      // Descriptor 0 opens read-only, 1 and 2 write-only, so the child shares none of this
      // process's standard streams.
      posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", descriptor ? O_WRONLY : O_RDONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a terminal's signals meant for this process do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(executable->c_str()), nullptr};
    // posix_spawn returns the error number itself, which is why strerror below takes the result
    // and not errno.
    const int failed = ::posix_spawn(&pid, executable->c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      error = openError(path, fnd::kExecutableNotLoadableError, std::strerror(failed));
      return;
    }
    auto application = std::make_shared<HostApplication>(pid, bundle->bundleIdentifier(), bundle->bundlePath());
    applications_.push_back(application);
    opened = application;
  }

  mutable vnbase::Mutex lock_;
  std::vector<std::shared_ptr<HostApplication>> applications_ VN_GUARDED_BY(lock_);
  dispatch::Queue queue_{"com.apple.appkit.workspace"};
};

}  // namespace

Workspace& Workspace::shared() {
  // Allocated once and never deleted, so no destructor runs at exit while other threads or static
  // objects may still use it.
  static HostWorkspace* workspace = new HostWorkspace();
  return *workspace;
}

}  // namespace vnp::appkit
