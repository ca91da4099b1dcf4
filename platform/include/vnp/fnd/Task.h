// A child process of the host, started from an executable path with arguments, optional
// environment and working directory, and standard streams from pipes; its end is reported to a
// termination handler on a thread of the stand-in's own. A platform path as executable (such as
// "/usr/bin/xcode-select") runs the program below the platform root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnp/fnd/Error.h"
#include "vnp/posix/Descriptor.h"

namespace vnp::fnd {

// A unidirectional channel: the child gets one end, the caller reads or writes the other.
class Pipe {
 public:
  // Both ends close on exec; null and an error when no pipe can be made.
  static std::shared_ptr<Pipe> create(ErrorRef* error = nullptr);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readDescriptor() const { return ends_.readEnd.get(); }
  int writeDescriptor() const { return ends_.writeEnd.get(); }
  // Everything until the writing ends are closed (a read error ends it early).
  std::string readDataToEndOfFile();
  void closeWriting();

 private:
  explicit Pipe(posix::Pipe ends) : ends_(std::move(ends)) {}
  posix::Pipe ends_;
};

class Task : public std::enable_shared_from_this<Task> {
 public:
  enum class TerminationReason { exit, uncaughtSignal };

  static std::shared_ptr<Task> create() { return std::shared_ptr<Task>(new Task()); }
  ~Task();

  void setExecutablePath(std::string path) { executablePath_ = std::move(path); }
  void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // nullopt (the default) passes this process's environment on.
  void setEnvironment(std::optional<std::map<std::string, std::string>> environment) {
    environment_ = std::move(environment);
  }
  void setCurrentDirectoryPath(std::optional<std::string> path) { currentDirectory_ = std::move(path); }
  // A stream without a pipe is this process's own.
  void setStandardInput(std::shared_ptr<Pipe> pipe) { standardInput_ = std::move(pipe); }
  void setStandardOutput(std::shared_ptr<Pipe> pipe) { standardOutput_ = std::move(pipe); }
  void setStandardError(std::shared_ptr<Pipe> pipe) { standardError_ = std::move(pipe); }
  // Runs once, after the child has ended and been reaped.
  void setTerminationHandler(std::function<void(const Task&)> handler) { terminationHandler_ = std::move(handler); }

  // Starts the child. A missing executable fails with the Cocoa domain's code 4, other spawn
  // failures with the POSIX domain and their errno. A task launches at most once.
  bool launch(ErrorRef* error = nullptr);
  pid_t processIdentifier() const;
  bool isRunning() const;
  // Sends SIGTERM to a running child.
  void terminate();
  // Returns once the child has ended (its termination handler may still be running).
  void waitUntilExit();
  // The exit code, or the signal number for a child ended by a signal; 0 before the end.
  int terminationStatus() const;
  TerminationReason terminationReason() const;

 private:
  Task() = default;
  struct State;

  std::string executablePath_;
  std::vector<std::string> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  std::optional<std::string> currentDirectory_;
  std::shared_ptr<Pipe> standardInput_;
  std::shared_ptr<Pipe> standardOutput_;
  std::shared_ptr<Pipe> standardError_;
  std::function<void(const Task&)> terminationHandler_;
  std::shared_ptr<State> state_;
};

}  // namespace vnp::fnd
