/*
 * Keeps a table of processes by label and answers list, start and stop requests about them. The
 * work runs on one queue: requests arrive there, launch spawns a process there, and the process's
 * end is brought back there, so the table needs no lock. A stop request is not answered when it
 * arrives but parked in its entry until ended finds the process gone. Entries come in two sorts:
 * daemons with an applet, which can be started again, and processes added from outside, which can
 * only be listed and stopped.
 */
#include "standin/runtime/LaunchdService.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "standin/runtime/InSimulatorProcesses.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

namespace {

// launchctl's "last exit status": the code, or the negated signal.
int lastExitStatus(int status) { return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status); }

}  // namespace

// queue_ takes its copy before server_ moves the queue away, and server_ is declared last so that
// the table its handler uses is built before it and destroyed after it.
LaunchdService::LaunchdService(std::string address, vnp::dispatch::Queue queue, InSimulatorProcesses& processes)
    : processes_(processes),
      queue_(queue),
      program_(InSimulatorProcesses::simtoolsPath()),
      services_{{"locationd", Service{"locationd", 0, 0, {}}},
                {"com.apple.backboardd", Service{"backboardd", 0, 0, {}}}},
      server_(std::move(address), std::move(queue),
              [this](const auto& message, auto& connection) { handle(message, connection); }) {}

// Going through the queue lets a block already running finish first. Blocks that run later hold
// their own copy of the flag, which outlives the service, and touch no member once it is true.
LaunchdService::~LaunchdService() {
  queue_.sync([gone = gone_] { *gone = true; });
}

bool LaunchdService::start(std::string* error) {
  if (!server_.start(error)) return false;
  bool started = true;
  queue_.sync([&] {
    for (const auto& [label, service] : services_) {
      if (!launch(label)) {
        *error = "cannot start " + label + ": " + std::strerror(errno);
        // The return leaves only the block, so the failure is carried out to start through this
        // variable.
        started = false;
        return;
      }
    }
  });
  if (!started) server_.stop();
  return started;
}

bool LaunchdService::launch(const std::string& label) {
  auto& service = services_.at(label);
  std::string reason;
  auto request =
      SpawnRequest::fromOptions(program_, {{SpawnRequest::kArgumentsKey, vnp::cf::Array{service.applet}}}, &reason);
  auto pid = request ? processes_.spawn(*request,
                                        [this, queue = queue_, gone = gone_, label](pid_t pid, int status) {
                                          // The hop to the queue also settles a race: launch
                                          // itself runs on the queue, so even a process that ends
                                          // at once is reported only after its pid has been
                                          // stored.
                                          queue.async([this, gone, label, pid, status] {
                                            if (!*gone) ended(label, pid, status);
                                          });
                                        })
                     : std::nullopt;
  if (!pid) return false;
  service.pid = *pid;
  return true;
}

void LaunchdService::ended(const std::string& label, pid_t pid, int status) {
  auto& service = services_.at(label);
  // An end reported for a pid the entry no longer holds must not clear the process that took its
  // place.
  if (service.pid != pid) return;
  service.pid = 0;
  // An exit with code 3 is recorded as 3, an end by SIGTERM as -15.
  service.lastStatus = lastExitStatus(status);
  for (const auto& request : std::exchange(service.stopping, {})) {
    if (auto connection = request->remoteConnection()) connection->send(vnp::xpc::Dictionary::createReply(request));
  }
}

void LaunchdService::addProcess(const std::string& label, pid_t pid) { services_[label] = Service{"", pid, 0, {}}; }

void LaunchdService::removeProcess(const std::string& label, int status) {
  auto it = services_.find(label);
  if (it == services_.end()) return;
  // Ending the entry under its own pid passes the pid check, so stop requests still waiting are
  // answered before the entry goes.
  ended(label, it->second.pid, status);
  services_.erase(label);
}

void LaunchdService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  if (!message->expectsReply()) return;
  auto refuse = [&](std::int64_t code, const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, code, why));
  };
  const auto command = message->getString(control::kCommandKey).value_or("");
  if (command == control::kListCommand) {
    auto list = vnp::xpc::Array::create();
    for (const auto& [label, service] : services_) {
      auto entry = vnp::xpc::Dictionary::create();
      entry->set(control::kLabelKey, vnp::xpc::String::create(label));
      entry->set(control::kPidKey, vnp::xpc::Int64::create(service.pid));
      entry->set(control::kStatusKey, vnp::xpc::Int64::create(service.lastStatus));
      list->append(entry);
    }
    auto reply = vnp::xpc::Dictionary::createReply(message);
    reply->set(control::kServicesKey, list);
    return connection.send(reply);
  }
  if (command != control::kStartCommand && command != control::kStopCommand) {
    return refuse(kSimErrorGeneric, "Unknown launchd command \"" + command + "\"");
  }
  const auto label = message->getString(control::kLabelKey).value_or("");
  auto it = services_.find(label);
  if (it == services_.end()) return refuse(control::kServiceUnknown, "Could not find service \"" + label + "\"");
  auto& service = it->second;
  if (command == control::kStartCommand) {
    // Starting a service that already runs succeeds without a second process. An entry without an
    // applet has nothing to launch.
    if (service.pid == 0 && (service.applet.empty() || !launch(label))) {
      return refuse(kSimErrorGeneric, "Could not start \"" + label + "\": " + std::strerror(errno));
    }
    return connection.send(vnp::xpc::Dictionary::createReply(message));
  }
  if (service.pid == 0) return refuse(control::kServiceNotRunning, "Service \"" + label + "\" is not running");
  service.stopping.push_back(message);
  // Only the first stop sends the signal and sets the timer; later ones wait for the same end, and
  // ended answers them all.
  if (service.stopping.size() > 1) return;
  ::kill(service.pid, SIGTERM);
  // A daemon that ignores SIGTERM is killed, as launchd does after its exit timeout. An
  // application's entry is gone once it has ended.
  queue_.asyncAfter(std::chrono::seconds(2), [this, gone = gone_, label, pid = service.pid] {
    if (*gone) return;
    auto it = services_.find(label);
    // If pid 500 ended within the two seconds and the label now runs as 520, the comparison fails
    // and the new process is spared.
    if (it != services_.end() && it->second.pid == pid) ::kill(pid, SIGKILL);
  });
}

}  // namespace vnsim::runtime
