// Spawning inside a device. Standalone (or on a device that is not running) the process starts
// here, as this process's child, watched through a pidfd; otherwise the device's runtime starts
// it and reports its end on a connection of the spawn's own.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "standin/common/ControlProtocol.h"
#include "standin/common/ServiceAddress.h"
#include "standin/common/SpawnRequest.h"
#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/Device.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::coresimulator {

namespace {

// The raw wait status of a process killed by SIGKILL: what a spawn whose runtime went away reports.
constexpr int kKilledStatus = SIGKILL;

// Hands the status to the termination handler once, on its queue.
class Termination {
 public:
  Termination(vnp::dispatch::Queue queue, vnp::cs::SpawnTerminationHandler handler)
      : queue_(std::move(queue)), handler_(std::move(handler)) {}
  void deliver(int status) {
    if (delivered_.exchange(true) || !handler_) return;
    queue_.async([handler = handler_, status] { handler(status); });
  }

 private:
  vnp::dispatch::Queue queue_;
  vnp::cs::SpawnTerminationHandler handler_;
  std::atomic<bool> delivered_ = false;
};

void completeSpawn(const vnp::dispatch::Queue& queue, vnp::cs::SpawnCompletion completion, vnp::fnd::ErrorRef error,
                   pid_t pid) {
  if (!completion) return;
  queue.async([completion = std::move(completion), error = std::move(error), pid] { completion(error, pid); });
}

// Waits on the termination queue for the child to end and reaps that child only.
void watchChild(pid_t pid, const std::shared_ptr<Termination>& termination, const vnp::dispatch::Queue& queue) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto reap = [pid, termination] {
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    termination->deliver(reaped == pid ? status : kKilledStatus);
  };
  if (pidfd < 0) {
    // Cannot happen for a child not yet reaped; reap it on a thread rather than lose its end.
    std::thread(reap).detach();
    return;
  }
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(queue.executor(), pidfd);
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                         [descriptor, reap](const std::error_code&) { reap(); });
}

}  // namespace

void Device::spawnAsyncWithPath(const std::string& path, const vnp::cf::Dict& options,
                                vnp::dispatch::Queue terminationQueue,
                                vnp::cs::SpawnTerminationHandler terminationHandler,
                                vnp::dispatch::Queue completionQueue, vnp::cs::SpawnCompletion completion) {
  std::string reason;
  auto request = SpawnRequest::fromOptions(path, options, &reason);
  if (!request) return completeSpawn(completionQueue, std::move(completion), makeError(reason), 0);
  auto termination = std::make_shared<Termination>(terminationQueue, std::move(terminationHandler));

  vnp::fnd::ErrorRef failure;
  auto channelAddress = [&]() -> std::optional<std::string> {
    if (request->standalone() || state() != static_cast<std::uint64_t>(DeviceState::booted)) return std::nullopt;
    return serviceAddress(directory_.path(), udid_.UUIDString(), control::kControlService);
  }();
  if (!channelAddress) {
    auto pid = request->spawn(directory_.dataPath(), std::nullopt);
    if (!pid) {
      return completeSpawn(completionQueue, std::move(completion), makeErrnoError("Could not spawn " + path, errno), 0);
    }
    watchChild(*pid, termination, terminationQueue);
    return completeSpawn(completionQueue, std::move(completion), nullptr, *pid);
  }

  // The runtime answers the pid, then sends the status on this connection; a connection that
  // ends first took the process with it. The connection keeps itself until one of the two.
  vnp::dispatch::Queue queue("com.quorvel.vnsim.CoreSimulator.spawn");
  auto holder = std::make_shared<std::shared_ptr<vnp::xpc::Connection>>(
      vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(*channelAddress)));
  auto connection = *holder;
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto release = [holder] {
    if (auto held = std::exchange(*holder, nullptr)) held->cancel();
  };
  connection->setTargetQueue(queue);
  connection->setEventHandler([termination, started, release](const vnp::xpc::ObjectRef& event) {
    auto message = vnp::xpc::as<vnp::xpc::Dictionary>(event);
    if (message && message->getString(control::kCommandKey) == SpawnRequest::kTerminatedCommand) {
      termination->deliver(static_cast<int>(message->getInt64(SpawnRequest::kStatusKey).value_or(kKilledStatus)));
      release();
    } else if (auto error = vnp::xpc::as<vnp::xpc::Error>(event);
               error && error->kind() == vnp::xpc::Error::Kind::ConnectionInvalid) {
      if (started->load()) termination->deliver(kKilledStatus);
      release();
    }
  });
  connection->resume();
  connection->sendWithReply(
      request->toMessage(), [started, release, completionQueue, completion = std::move(completion),
                             path](const vnp::xpc::ObjectRef& reply) mutable {
        auto answer = vnp::xpc::as<vnp::xpc::Dictionary>(reply);
        vnp::fnd::ErrorRef error;
        std::optional<std::int64_t> pid;
        if (!answer) {
          error = makeError("Could not spawn " + path + ": the device runtime is unreachable");
        } else if (auto refused = control::errorOf(*answer)) {
          error = refused;
        } else if (!(pid = answer->getInt64(SpawnRequest::kPidKey)) || *pid <= 0) {
          error = makeError("Could not spawn " + path + ": the device runtime gave no process identifier");
        }
        if (error) {
          release();
          return completeSpawn(completionQueue, std::move(completion), error, 0);
        }
        started->store(true);
        completeSpawn(completionQueue, std::move(completion), nullptr, static_cast<pid_t>(*pid));
      });
}

}  // namespace vnsim::coresimulator
