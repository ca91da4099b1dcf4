// One device feature service ("com.apple.coredevice.feature...."). By default a feature takes
// request envelopes: each is checked, then its action performed. A feature that speaks messages
// of its own (the HID services) answers them in reply() instead. Features run on the runtime's
// service queue, one message at a time.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "standin/runtime/CoreDeviceEnvelope.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::runtime {

// The action's output, or the provider error it fails with.
using ActionResult = std::variant<vnp::xpc::ObjectRef, ProviderError>;

class CoreDeviceFeature {
 public:
  // A feature of the device with the UDID (upper-case text) that offers no action.
  CoreDeviceFeature(std::string identifier, std::string udid)
      : identifier_(std::move(identifier)), udid_(std::move(udid)) {}
  virtual ~CoreDeviceFeature() = default;

  const std::string& identifier() const { return identifier_; }

  // The reply to a message that expects one; null to leave it unanswered.
  virtual std::shared_ptr<vnp::xpc::Dictionary> reply(const std::shared_ptr<vnp::xpc::Dictionary>& message);
  // Takes a message that expects a reply as a whole, answering it now or later on the connection;
  // false leaves it to reply(). For features that keep their peers, such as subscriptions.
  virtual bool serve(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
    return false;
  }
  // The device stops: last words to the peers kept, before their connections close.
  virtual void stop() {}
  // A message that expects no reply; envelope features have none and drop it.
  virtual void receive(const std::shared_ptr<vnp::xpc::Dictionary>& message) {}
  // How long the reply to the message waits before it is sent.
  virtual std::chrono::milliseconds replyDelay(const vnp::xpc::Dictionary& message) const {
    return std::chrono::milliseconds(0);
  }

 protected:
  // Performs the action of a valid request envelope.
  virtual ActionResult perform(const CoreDeviceAction& request);

 private:
  const std::string identifier_;
  const std::string udid_;
};

}  // namespace vnsim::runtime
