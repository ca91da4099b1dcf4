// A debug-adapter (DAP) server for a simulator, run as a host child while a caller's body runs:
// it reads the caller's input, writes into the caller's sink, and logs to a fresh file in the
// simulator's CoreSimulator log folder ("dap/<UUID>.log"), its only environment variable.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Subprocess/InputSource.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"
#include "VnControlCore/Subprocess/Subprocess.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"

namespace vn {

class Simulator;

class SimulatorDapServerCommand {
 public:
  explicit SimulatorDapServerCommand(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // `path` names the server below the simulator's data directory (a leading "/" stays inside it;
  // a ".." component is refused before anything is made). The server is terminated once the body
  // has ended, however it ended: SIGTERM, then SIGKILL after a second.
  template <class T>
  Task<T> withServer(std::string path, std::shared_ptr<InputSource> input, std::shared_ptr<DataConsumer> output,
                     std::function<Task<T>(RunningSubprocess)> body) const {
    return runServer<T>(simulator_, std::move(path), std::move(input), std::move(output), std::move(body));
  }

  // The server's child, its log file made: for withServer, and for tests.
  static Subprocess prepareServer(const Simulator& simulator, const std::string& path);

 private:
  template <class T>
  static Task<T> runServer(std::shared_ptr<Simulator> simulator, std::string path, std::shared_ptr<InputSource> input,
                           std::shared_ptr<DataConsumer> output, std::function<Task<T>(RunningSubprocess)> body) {
    Subprocess server = prepareServer(*simulator, path);
    co_return co_await withRunning<T>(std::move(server), std::make_shared<HostSubprocessLauncher>(),
                                      Subprocess::Output<>::consumer(std::move(output)),
                                      Subprocess::Output<>::logger(debugLogger(*simulator)),
                                      Subprocess::Input::source(std::move(input)), 1.0, nullptr, std::move(body));
  }
  static Logger debugLogger(const Simulator& simulator);

  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
