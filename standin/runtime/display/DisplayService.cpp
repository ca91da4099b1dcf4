/*
 * Answers XPC requests about the device's displays, reading the display data from the manager as
 * each reply is built. A request first passes the knob, which can silence or fail it, and then
 * branches on its command. A subscription hands the peer's connection to the manager, which sends
 * to it from then on, and the server's disconnect callback takes it off again.
 */
#include "standin/runtime/display/DisplayService.h"

#include "standin/common/ControlProtocol.h"
#include "standin/common/DisplayProtocol.h"
#include "standin/common/StandinError.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

namespace {

namespace xpc = vnp::xpc;

std::shared_ptr<xpc::Dictionary> port(const char* kind) {
  auto entry = xpc::Dictionary::create();
  entry->set(display::kKindKey, xpc::String::create(kind));
  return entry;
}

}  // namespace

// The disconnect callback copies the member manager_, since the parameter of the constructor has
// been moved from by then. That needs manager_ to be declared before server_, as members are
// initialised in the order of their declaration.
DisplayService::DisplayService(std::string address, vnp::dispatch::Queue queue, std::shared_ptr<DisplayManager> manager,
                               bool tvOut, bool newStyleScreens, const ServiceKnobs& knobs)
    : manager_(std::move(manager)),
      tvOut_(tvOut),
      newStyleScreens_(newStyleScreens),
      knobs_(knobs),
      server_(
          std::move(address), std::move(queue),
          [this](const auto& message, auto& connection) { handle(message, connection); },
          // A subscriber that goes away takes nothing more of the device.
          [manager = manager_](vnp::xpc::Connection& connection) { manager->unsubscribe(connection); }) {}

// The manager goes first, so that its surfaces exist before a client can ask for one.
bool DisplayService::start(std::string* error) {
  manager_->start();
  return server_.start(error);
}

// Undoes start() in reverse: the server is stopped while the manager its handler calls is still
// running.
void DisplayService::stop() {
  server_.stop();
  manager_->stop();
}

std::shared_ptr<xpc::Array> DisplayService::ports() const {
  auto ports = xpc::Array::create();
  for (const auto& display : manager_->displays()) {
    // The main integrated display is class 0, other integrated ones 1, external ones 2; a TV's
    // one screen is TV-out.
    std::uint64_t displayClass = display.integrated ? (display.index == 0 ? 0 : 1) : 2;
    // Overrides the class for every display, so even the integrated one at index 0 becomes 2
    // instead of 0.
    if (tvOut_) displayClass = 2;
    auto entry = port(display::kDisplayPort);
    entry->set(display::kDisplayKey, xpc::String::create(display.identity));
    entry->set(display::kClassKey, xpc::UInt64::create(displayClass));
    ports->append(entry);
  }
  if (newStyleScreens_) ports->append(port(display::kAdapterPort));
  // A port that is no display, so that clients walk past one.
  ports->append(port(display::kOtherPort));
  return ports;
}

void DisplayService::handle(const std::shared_ptr<xpc::Dictionary>& message, xpc::Connection& connection) {
  // Answers and errors alike are replies, so a message that expects none is dropped whole, a
  // subscribe included.
  if (!message->expectsReply()) return;
  const auto behaviour = knobs_.behaviourOf(kKnob);
  if (behaviour.kind == ServiceBehaviour::Kind::silent) return;
  if (behaviour.kind == ServiceBehaviour::Kind::error) {
    return connection.send(control::makeErrorReply(message, behaviour.domain, behaviour.code, "test control"));
  }
  const auto command = message->getString(control::kCommandKey).value_or("");
  const auto displayName = message->getString(display::kDisplayKey).value_or("");
  auto reply = xpc::Dictionary::createReply(message);
  auto refuse = [&](const std::string& why) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, why));
  };
  if (command == display::kPortsCommand) {
    reply->set(display::kPortsKey, ports());
  } else if (command == display::kScreensCommand) {
    auto screens = xpc::Array::create();
    for (const auto& display : manager_->displays()) screens->append(xpc::String::create(display.identity));
    reply->set(display::kScreensKey, screens);
  } else if (command == display::kSurfaceCommand) {
    // A name without a surface is no error here: the reply goes out lacking the surface key, and
    // the client has to check for it.
    if (auto surface = manager_->currentSurface(displayName)) {
      reply->set(display::kSurfaceKey, vnp::iosurface::createXPCObject(*surface));
    }
  } else if (command == display::kSubscribeCommand) {
    // The manager keeps the connection beyond this call, so it needs shared ownership and not the
    // bare reference.
    auto peer = connection.shared_from_this();
    // Answered first, so the surface message follows the reply.
    connection.send(reply);
    // The one reply is already spent, so an unknown display is signalled by cancelling the
    // connection.
    if (!manager_->subscribe(displayName, peer)) peer->cancel();
    return;
  } else {
    return refuse("Unknown display command \"" + command + "\"");
  }
  connection.send(reply);
}

}  // namespace vnsim::runtime
