#include "standin/runtime/TestControlService.h"

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

TestControlService::TestControlService(std::string address, vnp::dispatch::Queue queue, ServiceKnobs& knobs)
    : knobs_(knobs), server_(std::move(address), std::move(queue), [this](const auto& message, auto& connection) {
        handle(message, connection);
      }) {}

void TestControlService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                vnp::xpc::Connection& connection) {
  if (!message->expectsReply()) return;
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  const auto command = message->getString(control::kCommandKey).value_or("");
  if (command != control::kServiceCommand) return refuse("Unknown test-control command \"" + command + "\"");
  const auto service = message->getString(control::kServiceKey).value_or("");
  std::vector<std::string> words;
  if (auto list = vnp::xpc::as<vnp::xpc::Array>(message->value(control::kBehaviourKey))) {
    for (const auto& element : list->elements()) {
      if (auto word = vnp::xpc::as<vnp::xpc::String>(element)) words.push_back(word->bytes());
    }
  }
  auto behaviour = ServiceBehaviour::parse(words);
  if (service.empty() || !behaviour) {
    return refuse("usage: service <name> normal|error <domain> <code>|silent|malformed|interrupt");
  }
  knobs_.set(service, *behaviour);
  connection.send(vnp::xpc::Dictionary::createReply(message));
}

}  // namespace vnsim::runtime
