// The device's launchd: a table of services, each a real in-simulator process while it runs.
// At boot it starts the daemons (locationd, com.apple.backboardd: idle applets of vnsim-simtools);
// launchctl lists, starts and stops them through its endpoint.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/runtime/InSimulatorProcesses.h"
#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/XPCServer.h"

namespace vnsim::runtime {

class LaunchdService final : public RuntimeService {
 public:
  LaunchdService(std::string address, vnp::dispatch::Queue queue, InSimulatorProcesses& processes);
  ~LaunchdService() override;

  std::string name() const override { return "launchd"; }
  // Listens, then starts the daemons.
  bool start(std::string* error) override;
  void stop() override { server_.stop(); }

  // Entries for processes someone else started and reaps (applications): listed with the pid
  // until removed. On the service queue.
  void addProcess(const std::string& label, pid_t pid);
  void removeProcess(const std::string& label, int status);

 private:
  struct Service {
    // argv[0] of the daemon applet.
    std::string applet;
    pid_t pid = 0;
    int lastStatus = 0;
    // Stop requests waiting for the process to end.
    std::vector<std::shared_ptr<vnp::xpc::Dictionary>> stopping;
  };
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  // On the service queue. False with errno set when the process cannot start.
  bool launch(const std::string& label);
  // On the service queue: the service's process ended.
  void ended(const std::string& label, pid_t pid, int status);

  InSimulatorProcesses& processes_;
  vnp::dispatch::Queue queue_;
  const std::string program_;
  // Touched on the service queue only.
  std::map<std::string, Service> services_;
  // Set on the service queue as the service goes: work queued for later (a process's end, the
  // kill after a stop's grace) finds it set and leaves the service alone.
  std::shared_ptr<bool> gone_ = std::make_shared<bool>(false);
  XPCServer server_;
};

}  // namespace vnsim::runtime
