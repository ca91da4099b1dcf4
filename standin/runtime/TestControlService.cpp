/*
 * Turns test-control messages into calls of registered commands and sends their output or refusal
 * back. XPCServer delivers each message to handle(), which finds the command by name, gathers its
 * text arguments and runs it on the service queue. The constructor supplies two commands, and
 * other parts add theirs. The command map and section list have no lock, so they must be filled
 * before the service starts.
 */
#include "standin/runtime/TestControlService.h"

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

TestControlService::TestControlService(std::string address, vnp::dispatch::Queue queue, ServiceKnobs& knobs)
    : server_(std::move(address), std::move(queue),
              [this](const auto& message, auto& connection) { handle(message, connection); }) {
  addCommand("service", [&knobs](const std::vector<std::string>& arguments) {
    // The first argument names the target and the rest is the behaviour: {"setLocation", "silent"}
    // parses {"silent"}. With no arguments the offset is 0, which keeps the range valid until the
    // check below refuses.
    auto behaviour = ServiceBehaviour::parse({arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()});
    if (arguments.empty() || arguments[0].empty() || !behaviour) {
      return TestControlAnswer::refused(
          "usage: service <name or device call> normal|error <domain> <code> [<text>] "
          "[once]|silent|malformed|interrupt");
    }
    knobs.set(arguments[0], *behaviour);
    return TestControlAnswer::done();
  });
  addCommand("dump", [this](const std::vector<std::string>&) { return dump(); });
}

void TestControlService::addCommand(const std::string& name, Command command) {
  commands_.insert_or_assign(name, std::move(command));
}

void TestControlService::addDumpSection(std::function<nlohmann::json()> section) {
  dumpSections_.push_back(std::move(section));
}

TestControlAnswer TestControlService::dump() const {
  nlohmann::json state = nlohmann::json::object();
  // On a key two sections share, the later section wins.
  for (const auto& section : dumpSections_) state.update(section());
  return TestControlAnswer::done(state.dump());
}

void TestControlService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                vnp::xpc::Connection& connection) {
  // Without a reply to travel in, neither output nor refusal could arrive, so the command is not
  // run at all.
  if (!message->expectsReply()) return;
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  const auto name = message->getString(control::kCommandKey).value_or("");
  auto command = commands_.find(name);
  if (command == commands_.end()) return refuse("Unknown test-control command \"" + control::excerpt(name) + "\"");
  std::vector<std::string> arguments;
  // A value that is not an array leaves the arguments empty and the command still runs; one
  // element that is not a text refuses the whole request.
  if (auto list = vnp::xpc::as<vnp::xpc::Array>(message->value(control::kArgumentsKey))) {
    for (const auto& element : list->elements()) {
      auto word = vnp::xpc::as<vnp::xpc::String>(element);
      if (!word) return refuse("Test-control arguments are texts");
      arguments.push_back(word->bytes());
    }
  }
  const auto answer = command->second(arguments);
  if (answer.refusal) return refuse(*answer.refusal);
  auto reply = vnp::xpc::Dictionary::createReply(message);
  if (!answer.output.empty()) reply->set(control::kOutputKey, vnp::xpc::String::create(answer.output));
  connection.send(reply);
}

}  // namespace vnsim::runtime
