/*
 * Turns the asynchronous connection to a device's runtime into blocking calls. A request is sent
 * with a reply handler that fulfils a promise on the channel's own queue, while the calling thread
 * waits on the future up to a limit. The event handler and the reply path share one closed flag,
 * which is set when the connection becomes invalid and is not cleared again, so the owner has to
 * replace the channel.
 */
#include "standin/frameworks/CoreSimulator/ControlChannel.h"

#include <algorithm>
#include <cstdlib>
#include <future>

#include "standin/common/ServiceAddress.h"
#include "standin/common/StandinError.h"

namespace vnsim::coresimulator {

ControlChannel::ControlChannel(const std::string& address)
    : address_(address), connection_(vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address))) {
  // The queue and the handler are set before resume, so that no event arrives without them.
  connection_->setTargetQueue(queue_);
  // Captures the shared flag and not this, so an event delivered late does not touch a destroyed
  // channel.
  connection_->setEventHandler([closed = closed_](const vnp::xpc::ObjectRef& event) {
    auto failure = vnp::xpc::as<vnp::xpc::Error>(event);
    if (failure && failure->kind() == vnp::xpc::Error::Kind::ConnectionInvalid) closed->store(true);
  });
  connection_->resume();
}

ControlChannel::~ControlChannel() { connection_->cancel(); }

std::chrono::milliseconds ControlChannel::replyLimit() {
  // Worked out once per process; later changes of the variable have no effect.
  static const std::chrono::milliseconds limit = [] {
    const char* text = std::getenv(kReplyLimitVariable);
    if (text == nullptr || *text == '\0') return std::chrono::milliseconds(kReplyLimit);
    char* end = nullptr;
    const long long milliseconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || milliseconds <= 0) return std::chrono::milliseconds(kReplyLimit);
    // The variable can only shorten the wait: 250 gives 250 ms, 60000 gives 10000 ms, and "5s", 0
    // or -1 fall back to 10000 ms above.
    return std::min(std::chrono::milliseconds(milliseconds), std::chrono::milliseconds(kReplyLimit));
  }();
  return limit;
}

std::shared_ptr<vnp::xpc::Dictionary> ControlChannel::request(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                                              vnp::fnd::ErrorRef* error,
                                                              std::chrono::milliseconds limit) {
  // Shared with the handler, because a reply may come after the wait below has given up and this
  // call has returned.
  auto answer = std::make_shared<std::promise<vnp::xpc::ObjectRef>>();
  auto future = answer->get_future();
  connection_->sendWithReply(message, [answer](const vnp::xpc::ObjectRef& reply) { answer->set_value(reply); });
  if (future.wait_for(limit) != std::future_status::ready) {
    if (error) *error = makeError("The device runtime did not answer within " + std::to_string(limit.count()) + " ms");
    return nullptr;
  }
  auto reply = future.get();
  if (auto dictionary = vnp::xpc::as<vnp::xpc::Dictionary>(reply)) return dictionary;
  auto failure = vnp::xpc::as<vnp::xpc::Error>(reply);
  if (failure && failure->kind() == vnp::xpc::Error::Kind::ConnectionInvalid) closed_->store(true);
  if (error) {
    std::string reason = failure ? failure->description().value_or("connection closed")
                                 : std::string("it answered a ") + reply->typeName();
    // The socket hint is added only to connection errors; a reply of an unexpected type shows that
    // something did answer.
    if (const std::string missing = missingServiceSocket(address_); failure && !missing.empty()) {
      reason += "; " + missing;
    }
    *error = makeError("The device runtime is unreachable: " + reason);
  }
  return nullptr;
}

}  // namespace vnsim::coresimulator
