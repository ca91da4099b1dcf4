// The device's in-simulator processes: every one starts in the device's own process group (held
// open by an idle keeper process, which kills the group should the runtime die), and every one is
// reaped here, in reaped(), the one place a child's end passes through. At shutdown they get
// SIGTERM, then SIGKILL after a grace period.
#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "standin/common/SpawnRequest.h"
#include "standin/runtime/CrashReportWriter.h"
#include "vnbase/threading/Mutex.h"

namespace vnsim::runtime {

class InSimulatorProcesses {
 public:
  // Gets the child's pid and raw wait status on the event loop.
  using EndHandler = std::function<void(pid_t pid, int status)>;

  static constexpr std::chrono::seconds kTerminationGrace{1};
  // The name vnsim-simtools runs the group's keeper under.
  static constexpr const char* kKeeperApplet = "process-group-keeper";

  // vnsim-simtools, which lives beside this program.
  static std::string simtoolsPath();

  InSimulatorProcesses(asio::io_context& io, std::string dataDirectory);
  ~InSimulatorProcesses();
  InSimulatorProcesses(const InSimulatorProcesses&) = delete;
  InSimulatorProcesses& operator=(const InSimulatorProcesses&) = delete;

  // From now on a child that dies by a crash signal leaves a crash report; on the event loop.
  void reportCrashesWith(CrashReportWriter writer) { crashReports_.emplace(std::move(writer)); }
  // Makes the process group; false and a reason when it cannot.
  bool start(std::string* error);
  // Starts the request in the data directory (or `directory`) and the device's group; callable
  // from any thread. Absent with errno set when it cannot start, or after shutdown has begun.
  std::optional<pid_t> spawn(const SpawnRequest& request, EndHandler onEnd,
                             const std::optional<std::string>& directory = std::nullopt);
  // Ends every child (SIGTERM, SIGKILL after the grace period) and the group's keeper, then
  // calls `done` on the event loop once they are reaped (or a further grace period has passed).
  void endAll(std::function<void()> done);

 private:
  struct Child;
  // On the event loop: follows the child until it ends.
  void watch(pid_t pid, std::string name, EndHandler onEnd);
  // On the event loop: every child's end, reaped.
  void reaped(pid_t pid, int status);
  void finishEnding();

  asio::io_context& io_;
  const std::string dataDirectory_;
  pid_t group_ = 0;
  vnbase::Mutex mutex_;
  bool ending_ VN_GUARDED_BY(mutex_) = false;
  // Touched on the event loop only.
  std::map<pid_t, std::shared_ptr<Child>> children_;
  std::function<void()> onAllEnded_;
  asio::steady_timer graceTimer_;
  std::optional<CrashReportWriter> crashReports_;
};

}  // namespace vnsim::runtime
