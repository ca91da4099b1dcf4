/*
 * Passes named notifications on to the connections that registered for them, and keeps a separate
 * state number for each name. A connection enters the table through handle and leaves it through
 * closed, while post, observers and state read under the same mutex, so they may be called from
 * other threads than the server's. Setting a state posts nothing, and posting changes no state.
 */
#include "standin/runtime/NotifyService.h"

#include <vector>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

NotifyService::NotifyService(std::string address, vnp::dispatch::Queue queue)
    : server_(
          std::move(address), std::move(queue),
          [this](const auto& message, auto& connection) { handle(message, connection); },
          [this](auto& connection) { closed(connection); }) {}

void NotifyService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  if (!message->expectsReply()) return;
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  if (message->getString(control::kCommandKey) != control::kRegisterCommand) {
    return refuse("The notify centre only takes registrations");
  }
  const auto name = message->getString(control::kNameKey);
  if (!name || name->empty()) return refuse("A registration needs a notification name");
  {
    vnbase::MutexLock guard(mutex_);
    // The connection's address is the key, so a connection holds one name for its whole life; a
    // second registration is refused even for the same name.
    if (registrations_.contains(&connection)) return refuse("This connection is registered already");
    // The table holds the connection weakly, so a registration does not keep its connection alive.
    registrations_[&connection] = {*name, message->remoteConnection()};
  }
  connection.send(vnp::xpc::Dictionary::createReply(message));
}

void NotifyService::closed(vnp::xpc::Connection& connection) {
  vnbase::MutexLock guard(mutex_);
  // Erasing does nothing for a connection that closed without ever registering.
  registrations_.erase(&connection);
}

void NotifyService::post(const std::string& name) {
  // Receivers are gathered under the lock and sent to after it is released, so sending never holds
  // up registrations or closes. The strong references keep each connection alive until its send,
  // even if it is erased from the table meanwhile.
  std::vector<std::shared_ptr<vnp::xpc::Connection>> receivers;
  {
    vnbase::MutexLock guard(mutex_);
    for (const auto& [key, registration] : registrations_) {
      if (registration.name != name) continue;
      if (auto connection = registration.connection.lock()) receivers.push_back(connection);
    }
  }
  for (const auto& connection : receivers) {
    auto notification = control::makeRequest(control::kNotificationCommand);
    notification->set(control::kNameKey, vnp::xpc::String::create(name));
    connection->send(notification);
  }
}

// The commands capture this object, so it must outlive their use by the test control.
void NotifyService::registerCommands(TestControlService& testControl) {
  testControl.addCommand(control::kPostCommand, [this](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments[0].empty()) return TestControlAnswer::refused("usage: post <name>");
    post(arguments[0]);
    return TestControlAnswer::done();
  });
  testControl.addCommand(control::kObserversCommand, [this](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments[0].empty()) return TestControlAnswer::refused("usage: observers <name>");
    return TestControlAnswer::done(std::to_string(observers(arguments[0])));
  });
  testControl.addCommand(control::kStateCommand, [this](const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments[0].empty()) return TestControlAnswer::refused("usage: state <name>");
    return TestControlAnswer::done(std::to_string(state(arguments[0])));
  });
}

void NotifyService::setState(const std::string& name, std::uint64_t state) {
  vnbase::MutexLock guard(mutex_);
  states_[name] = state;
}

std::uint64_t NotifyService::state(const std::string& name) const {
  vnbase::MutexLock guard(mutex_);
  auto found = states_.find(name);
  // A name never set reads the same as one set to 0, and reading adds no entry.
  return found == states_.end() ? 0 : found->second;
}

std::size_t NotifyService::observers(const std::string& name) const {
  vnbase::MutexLock guard(mutex_);
  std::size_t count = 0;
  for (const auto& [key, registration] : registrations_) count += registration.name == name;
  return count;
}

}  // namespace vnsim::runtime
