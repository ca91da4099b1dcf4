/*
 * Serves the device calls that arrive over one XPC server, each of them through handle. A call
 * first meets the failure set for its command, then the lookup and spawn served here, then each
 * device part in turn until one claims it, and last the notification post; what is left gets an
 * error reply. Spawning is the one call with a later message: the end of the process is sent to
 * the asking connection through the service queue.
 */
#include "standin/runtime/ControlService.h"

#include <cerrno>
#include <cstring>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

// The queue is copied into its member before the server takes it by move, since members are built
// in the order of their declaration. Moving the server above the queue in the class would leave
// the copy to be made from a moved-from queue.
ControlService::ControlService(std::string address, vnp::dispatch::Queue queue, const ServiceDirectory& directory,
                               InSimulatorProcesses& processes, NotifyService& notifications, DeviceSettings& settings,
                               DeviceLocation& location, DeviceMedia& media, ServiceKnobs& knobs,
                               DeviceApplications& applications, GuestStores& guestStores)
    : directory_(directory),
      processes_(processes),
      notifications_(notifications),
      settings_(settings),
      location_(location),
      media_(media),
      knobs_(knobs),
      applications_(applications),
      guestStores_(guestStores),
      queue_(queue),
      server_(std::move(address), std::move(queue),
              [this](const auto& message, auto& connection) { handle(message, connection); }) {}

void ControlService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  // Dropped before the knobs are asked, so such a message takes no behaviour set for its command.
  if (!message->expectsReply()) return;
  const auto command = message->getString(control::kCommandKey).value_or("");
  // Only the error kind is acted on here; with another kind the call is served as usual. Lookup
  // and spawn can be made to fail too, as this comes before both.
  if (const auto behaviour = knobs_.take(command); behaviour.kind == ServiceBehaviour::Kind::error) {
    return connection.send(control::makeErrorReply(
        message, behaviour.domain, behaviour.code,
        behaviour.text.value_or("The device call " + control::excerpt(command) + " was set to fail")));
  }
  if (command == control::kLookupCommand) {
    // A request without a service name looks up the empty string and gets the unsupported error if
    // the directory has no address for it.
    const auto service = message->getString(control::kServiceKey).value_or("");
    if (auto address = directory_.addressOf(service)) {
      auto reply = vnp::xpc::Dictionary::createReply(message);
      reply->set(control::kAddressKey, vnp::xpc::String::create(*address));
      connection.send(reply);
    } else {
      connection.send(
          control::makeErrorReply(message, vnp::cs::kSimErrorDomain, vnp::cs::kSimErrorServiceUnsupported,
                                  "The service " + control::excerpt(service) + " is not supported by this device"));
    }
    return;
  }
  if (command == SpawnRequest::kSpawnCommand) return spawn(message, connection);
  // Each part returns true once it has taken the call, which ends the chain so that one request
  // gets one reply. If two parts knew the same command, the earlier one would serve it.
  if (settings_.answer(message, connection)) return;
  if (location_.answer(message, connection)) return;
  if (media_.answer(message, connection)) return;
  if (applications_.answer(message, connection)) return;
  if (guestStores_.answerDeviceCall(message, connection)) return;
  if (command == control::kPostCommand) {
    const auto name = message->getString(control::kNameKey);
    if (!name || name->empty()) {
      return connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric,
                                                     "A post needs a notification name"));
    }
    notifications_.post(*name);
    // The reply carries no values of its own; its arrival tells the caller that the post was made.
    return connection.send(vnp::xpc::Dictionary::createReply(message));
  }
  connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric,
                                          "Unknown control command \"" + control::excerpt(command) + "\""));
}

void ControlService::spawn(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  std::string reason;
  auto request = SpawnRequest::fromMessage(*message, &reason);
  if (!request) {
    return connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, reason));
  }
  // Held weakly, so a long-running process does not keep the connection of its asker alive.
  std::weak_ptr<vnp::xpc::Connection> asking = message->remoteConnection();
  // Through the service queue, so the end always follows the reply that gives the pid.
  auto pid = processes_.spawn(*request, [queue = queue_, asking](pid_t pid, int status) {
    // Captures the pid, the status and the weak connection but not the service, so the block needs
    // nothing of the service when it runs.
    queue.async([asking, pid, status] {
      auto peer = asking.lock();
      // The asker left before the process ended, so nobody is told of the end.
      if (!peer) return;
      auto ended = vnp::xpc::Dictionary::create();
      ended->set(control::kCommandKey, vnp::xpc::String::create(SpawnRequest::kTerminatedCommand));
      ended->set(SpawnRequest::kPidKey, vnp::xpc::Int64::create(pid));
      ended->set(SpawnRequest::kStatusKey, vnp::xpc::Int64::create(status));
      peer->send(ended);
    });
  });
  if (!pid) {
    return connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric,
                                                   "Could not spawn " + request->path() + ": " + std::strerror(errno)));
  }
  auto reply = vnp::xpc::Dictionary::createReply(message);
  reply->set(SpawnRequest::kPidKey, vnp::xpc::Int64::create(*pid));
  connection.send(reply);
}

}  // namespace vnsim::runtime
