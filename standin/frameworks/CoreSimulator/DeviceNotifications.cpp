// Darwin notifications of a running device: an observation is a connection of its own to the
// device's notify centre, which its token closes; a post goes over the control connection.
#include <atomic>

#include "standin/common/ControlProtocol.h"
#include "standin/common/ServiceAddress.h"
#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/ControlChannel.h"
#include "standin/frameworks/CoreSimulator/Device.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::coresimulator {

namespace {

// Observes and posts Darwin notifications on a booted device. An observation first asks for the
// control channel, then opens a connection of its own, registers the name on it and, once the
// reply shows no error, hands the caller a token that owns the connection. Events then arrive on
// the caller's queue until the token is invalidated or destroyed. A post needs no such connection:
// it is a single request on the shared control channel, and the caller waits for the reply.
class DarwinNotificationToken final : public vnp::cs::SimDarwinNotificationToken {
 public:
  explicit DarwinNotificationToken(std::shared_ptr<vnp::xpc::Connection> connection)
      : connection_(std::move(connection)) {}
  // Dropping the last reference to the token ends the observation, so a caller must keep it for as
  // long as it wants events.
  ~DarwinNotificationToken() override { invalidate(); }
  void invalidate() override {
    // The exchange lets only the first call cancel, so an explicit invalidate followed by the
    // destructor, or two threads at once, cancel one time.
    if (!invalidated_.exchange(true)) connection_->cancel();
  }
  bool respondsToSelector(std::string_view selector) const override { return selector == "invalidate"; }
  std::string className() const override { return "SimDarwinNotificationToken"; }

 private:
  std::shared_ptr<vnp::xpc::Connection> connection_;
  std::atomic<bool> invalidated_ = false;
};

}  // namespace

void Device::observeDarwinNotification(const std::string& name, vnp::dispatch::Queue queue,
                                       vnp::cs::DarwinNotificationHandler handler,
                                       vnp::cs::DarwinObservationCompletion completion) {
  // Reports the failures found before the connection exists. They go through the queue so that the
  // completion does not run inside this call.
  auto finish = [queue, completion](std::shared_ptr<vnp::objc::Object> token, vnp::fnd::ErrorRef error) {
    if (completion) queue.async([completion, token, error] { completion(token, error); });
  };
  if (name.empty() || name.find('\0') != std::string::npos) {
    return finish(nullptr, makeError("A Darwin notification name is a non-empty text without NUL"));
  }
  vnp::fnd::ErrorRef failure;
  // The channel itself is not used; asking for it makes a device that is not booted fail here,
  // with an error naming the action.
  if (!controlChannel("observe " + name, &failure)) return finish(nullptr, failure);
  auto connection = vnp::xpc::Connection::createFromEndpoint(
      vnp::xpc::Endpoint(serviceAddress(directory_.path(), udid_.UUIDString(), control::kNotifyService)));
  connection->setTargetQueue(queue);
  // Anything but a notification message is passed over, connection errors included. The handler
  // does not capture the connection, so the connection does not keep itself alive through it.
  connection->setEventHandler([handler](const vnp::xpc::ObjectRef& event) {
    auto message = vnp::xpc::as<vnp::xpc::Dictionary>(event);
    if (!message || message->getString(control::kCommandKey) != control::kNotificationCommand) return;
    if (handler) handler(message->getString(control::kNameKey));
  });
  // The queue and the event handler are set before this, so no event can arrive without them.
  connection->resume();
  auto request = control::makeRequest(control::kRegisterCommand);
  request->set(control::kNameKey, vnp::xpc::String::create(name));
  // The capture keeps the connection alive until the reply, after which the token takes over.
  connection->sendWithReply(request, [connection, completion, name](const vnp::xpc::ObjectRef& reply) {
    auto answer = vnp::xpc::as<vnp::xpc::Dictionary>(reply);
    vnp::fnd::ErrorRef error;
    if (!answer) {
      error = makeError("Could not observe " + name + ": the device runtime is unreachable");
    } else {
      error = control::errorOf(*answer);
    }
    // No token is handed out on failure, so nothing else would close the connection.
    if (error) connection->cancel();
    // Already on the caller's queue: the connection's target.
    if (completion) {
      completion(error ? nullptr : std::make_shared<DarwinNotificationToken>(connection), error);
    }
  });
}

bool Device::postDarwinNotification(const std::string& name, vnp::fnd::ErrorRef* error) {
  // A local error gives the channel calls somewhere to write even when the caller passed null.
  vnp::fnd::ErrorRef failure;
  auto finish = [&](vnp::fnd::ErrorRef reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  if (name.empty() || name.find('\0') != std::string::npos) {
    return finish(makeError("A Darwin notification name is a non-empty text without NUL"));
  }
  auto channel = controlChannel("post " + name, &failure);
  if (!channel) return finish(failure);
  auto request = control::makeRequest(control::kPostCommand);
  request->set(control::kNameKey, vnp::xpc::String::create(name));
  auto reply = channel->request(request, &failure);
  if (!reply) return finish(failure);
  // A reply can still carry a refusal by the runtime, which is separate from getting no reply at
  // all.
  if (auto refused = control::errorOf(*reply)) return finish(refused);
  return true;
}

}  // namespace vnsim::coresimulator
