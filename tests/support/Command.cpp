/*
 * Starts a program with posix_spawn, gathers its two output streams through pipes and turns its
 * end into a CommandResult. One poll loop serves both pipes, so a program filling one cannot block
 * while the other is being read. The loop ends when both streams are closed or the deadline
 * passes, and only then is the child reaped. If the pipes or the program cannot be set up, the
 * status stays -1.
 */
#include "tests/support/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vn::testing {

CommandResult runCommand(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit) {
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so the program keeps only descriptors 1 and 2, and
  // the original pipe ends close at its exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  // A group of its own, so that a program given up on is killed with whatever it started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failure = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (failure == 0) {
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errorOutput};
    int open = 2;
    while (open > 0) {
      int wait = -1;
      if (limit) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          result.timedOut = true;
          ::kill(-pid, SIGKILL);
          break;
        }
        wait = static_cast<int>(left.count());
      }
      const int ready = ::poll(fds, 2, wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Nothing arrived in time; the next pass finds the deadline reached and does the killing.
      if (ready == 0) continue;
      for (int index = 0; index < 2; ++index) {
        // A closed pipe may report POLLHUP without POLLIN, and only a read returning 0 retires it.
        if (fds[index].fd < 0 || !(fds[index].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t count = ::read(fds[index].fd, buffer, sizeof buffer);
        if (count > 0) {
          sinks[index]->append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
          // poll skips negative descriptors; the real one stays in out or err and is closed at the
          // end.
          fds[index].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

}  // namespace vn::testing
