/*
 * Answers the requests of in-simulator programs over one XPC server and pushes changed settings to
 * those that subscribed. A message enters at handle, which sends setting reads and writes to
 * answerSetting, offers the rest to the guest stores and serves what they decline itself. The
 * subscriber map is shared by handle, the connection-closed callback and settingsChanged, so each
 * of them takes the mutex for it. The test control commands reach the same settings object
 * directly, without a message.
 */
#include "standin/runtime/BootstrapService.h"

#include <vector>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

// The server is the last member, so the map, the mutex and the references its callbacks use
// through this exist before it does. The settings and the stores are held by reference and must
// outlive the service.
BootstrapService::BootstrapService(std::string address, vnp::dispatch::Queue queue, AccessibilitySettings& settings,
                                   std::shared_ptr<DisplayModel> displays, WatchedSettings watched, GuestStores& stores)
    : settings_(settings),
      displays_(std::move(displays)),
      watched_(std::move(watched)),
      stores_(stores),
      server_(
          std::move(address), std::move(queue),
          [this](const auto& message, auto& connection) { handle(message, connection); },
          [this](auto& connection) {
            vnbase::MutexLock guard(mutex_);
            subscribers_.erase(&connection);
          }) {}

std::shared_ptr<vnp::xpc::Dictionary> BootstrapService::watchedSettings() const {
  auto values = vnp::xpc::Dictionary::create();
  for (const auto& [name, enabled] : watched_()) values->set(name, vnp::xpc::Bool::create(enabled));
  return values;
}

// Works in two steps: the live subscribers are collected under the lock, then the message is built
// and sent without it, so neither the watched-settings callback nor a send runs while the mutex is
// held.
void BootstrapService::settingsChanged() {
  std::vector<std::shared_ptr<vnp::xpc::Connection>> receivers;
  {
    vnbase::MutexLock guard(mutex_);
    for (const auto& [key, subscriber] : subscribers_) {
      // A connection that is already gone but not yet erased fails to lock and is skipped.
      if (auto connection = subscriber.lock()) receivers.push_back(connection);
    }
  }
  if (receivers.empty()) return;
  auto message = control::makeRequest(control::kSettingsChangedCommand);
  message->set(control::kSettingsKey, watchedSettings());
  for (const auto& connection : receivers) connection->send(message);
}

void BootstrapService::handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  // A message that expects no reply is dropped whole, so a setting write sent that way changes
  // nothing.
  if (!message->expectsReply()) return;
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  // A missing command becomes the empty string and takes the same path as an unknown one.
  const auto command = message->getString(control::kCommandKey).value_or("");
  if (command == control::kSettingReadCommand || command == control::kSettingWriteCommand) {
    return answerSetting(message, connection);
  }
  // True means the stores took the request; going on would send a second reply.
  if (stores_.answerGuest(message, connection)) return;
  auto reply = vnp::xpc::Dictionary::createReply(message);
  if (command == control::kSettingsSubscribeCommand) {
    {
      vnbase::MutexLock guard(mutex_);
      // The connection's address is the key, so subscribing twice keeps one entry. The weak
      // reference leaves the connection's lifetime to others.
      subscribers_[&connection] = message->remoteConnection();
    }
    // Read after the subscriber is entered: a change in between is then announced to it as well,
    // where the opposite order could lose it.
    reply->set(control::kSettingsKey, watchedSettings());
  } else if (command == control::kOrientationReadCommand) {
    reply->set(control::kOrientationKey, vnp::xpc::Int64::create(static_cast<std::int64_t>(displays_->orientation())));
  } else if (command == control::kDisplaysCommand) {
    auto list = vnp::xpc::Array::create();
    for (const auto& display : displays_->snapshot().displays) {
      auto entry = vnp::xpc::Dictionary::create();
      entry->set(control::kUniqueIDKey, vnp::xpc::String::create(display.identity));
      entry->set(control::kDisplayIDKey, vnp::xpc::UInt64::create(display.index));
      list->append(entry);
    }
    reply->set(control::kDisplaysKey, list);
  } else {
    return refuse("The bootstrap service does not know the command '" + control::excerpt(command) + "'");
  }
  connection.send(reply);
}

void BootstrapService::answerSetting(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                     vnp::xpc::Connection& connection) {
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  const auto command = message->getString(control::kCommandKey).value_or("");
  const auto name = message->getString(control::kNameKey);
  if (!name) return refuse("A setting request needs a setting name");
  auto reply = vnp::xpc::Dictionary::createReply(message);
  if (command == control::kSettingReadCommand) {
    const auto enabled = settings_.read(*name);
    // An empty name is not caught above, but no setting has it, so it ends here as unknown.
    if (!enabled) return refuse("Unknown setting '" + control::excerpt(*name) + "'");
    reply->set(control::kEnabledKey, vnp::xpc::Bool::create(*enabled));
  } else {
    const auto enabled = message->getBool(control::kEnabledKey);
    if (!enabled) return refuse("A setting write needs a Boolean \"enabled\"");
    // Covers an unknown name and the setting that can only be read. A successful write has already
    // run the change callback by the time the reply is sent.
    if (!settings_.write(*name, *enabled)) {
      return refuse("The setting '" + control::excerpt(*name) + "' cannot be written");
    }
  }
  connection.send(reply);
}

void BootstrapService::registerCommands(TestControlService& testControl) {
  // Both handlers keep this, so the service must outlive their use by test control.
  testControl.addCommand(control::kSettingsCommand, [this](const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return TestControlAnswer::refused("usage: settings");
    std::string output;
    // The map orders the lines by name: at the start the first is "button-shapes 0".
    for (const auto& [name, enabled] : settings_.all()) output += name + (enabled ? " 1\n" : " 0\n");
    return TestControlAnswer::done(output);
  });
  testControl.addCommand(control::kSettingCommand, [this](const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || (arguments[1] != "on" && arguments[1] != "off")) {
      return TestControlAnswer::refused("usage: setting <name> on|off");
    }
    if (!settings_.write(arguments[0], arguments[1] == "on")) {
      return TestControlAnswer::refused("The setting '" + control::excerpt(arguments[0]) + "' cannot be changed");
    }
    return TestControlAnswer::done();
  });
}

}  // namespace vnsim::runtime
