#include "standin/runtime/ControlService.h"

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

ControlService::ControlService(std::string address, vnp::dispatch::Queue queue, const ServiceDirectory& directory)
    : directory_(directory),
      server_(std::move(address), std::move(queue),
              [this](const auto& message, auto& connection) { handle(message, connection); }) {}

void ControlService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  if (!message->expectsReply()) return;
  const auto command = message->getString(control::kCommandKey).value_or("");
  if (command == control::kLookupCommand) {
    const auto service = message->getString(control::kServiceKey).value_or("");
    if (auto address = directory_.addressOf(service)) {
      auto reply = vnp::xpc::Dictionary::createReply(message);
      reply->set(control::kAddressKey, vnp::xpc::String::create(*address));
      connection.send(reply);
    } else {
      connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, vnp::cs::kSimErrorServiceUnsupported,
                                              "The service " + service + " is not supported by this device"));
    }
    return;
  }
  connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric,
                                          "Unknown control command \"" + command + "\""));
}

}  // namespace vnsim::runtime
