/*
 * Builds and serves one endpoint for each feature identifier in the runtime profile. The
 * constructor pairs an implementation with a server, start() makes the servers listen and
 * publishes their addresses in the directory, and stop() withdraws them. Each incoming message
 * goes through handle(), where the test-control knobs decide first and the feature gets its turn
 * only if they let the message through.
 */
#include "standin/runtime/boot/CoreDeviceServices.h"

#include "standin/runtime/MotionFeature.h"
#include "standin/runtime/display/DisplayFeatures.h"
#include "standin/runtime/input/HIDFeatures.h"

namespace vnsim::runtime {

namespace {

// The implementation of a vended feature: what it offers beyond checking request envelopes.
// Display features join here as the runtime learns them.
std::unique_ptr<CoreDeviceFeature> makeFeature(const std::string& identifier, const std::string& udid,
                                               const RuntimeProfile& profile, InputDevice& input,
                                               const std::shared_ptr<DisplayModel>& displays,
                                               const vnp::dispatch::Queue& queue) {
  if (identifier == MotionFeature::kIdentifier) {
    // A profile without motion capabilities still gets the feature, with an empty dictionary.
    return std::make_unique<MotionFeature>(udid, profile.motionCapabilities.value_or(vnp::cf::Dict{}));
  }
  if (identifier == DigitizerFeature::kIdentifier) return std::make_unique<DigitizerFeature>(udid, input);
  if (identifier == VendorDefinedFeature::kIdentifier) return std::make_unique<VendorDefinedFeature>(udid, input);
  if (identifier == OrientationFeature::kIdentifier) return std::make_unique<OrientationFeature>(udid, input);
  if (identifier == DisplayInfoFeature::kIdentifier) return std::make_unique<DisplayInfoFeature>(udid, displays);
  if (identifier == DisplayInfoUpdatesFeature::kIdentifier) {
    return std::make_unique<DisplayInfoUpdatesFeature>(udid, displays, queue);
  }
  if (identifier == UniversalHIDFeature::kIdentifier) return std::make_unique<UniversalHIDFeature>(udid, displays);
  return std::make_unique<CoreDeviceFeature>(identifier, udid);
}

// The name of a feature's endpoint. Abstract socket names hold at most 107 bytes and the device's
// part of the address takes 52 of them, so the features' common prefix is shortened.
std::string endpointName(const std::string& identifier) {
  // The 29-byte prefix becomes the 11 bytes of "coredevice/", a saving of 18. With 107 - 52 = 55
  // bytes left for the name, a feature's own part may take up to 44. Identifiers without the
  // prefix pass unchanged and must fit as they are.
  constexpr std::string_view kPrefix = "com.apple.coredevice.feature.";
  if (identifier.starts_with(kPrefix)) return "coredevice/" + identifier.substr(kPrefix.size());
  return identifier;
}

}  // namespace

CoreDeviceServices::CoreDeviceServices(const RuntimeProfile& profile, std::string udid,
                                       std::function<std::string(const std::string&)> address,
                                       vnp::dispatch::Queue queue, ServiceDirectory& directory,
                                       const ServiceKnobs& knobs, InputDevice& input,
                                       std::shared_ptr<DisplayModel> displays)
    : queue_(queue), directory_(directory), knobs_(knobs) {
  for (const auto& identifier : profile.services) {
    auto feature = std::make_unique<Feature>();
    feature->implementation = makeFeature(identifier, udid, profile, input, displays, queue);
    // The handler keeps a raw pointer to the implementation. It stays valid as features_ grows,
    // because the vector moves only the unique_ptrs and not the objects they own.
    feature->server = std::make_unique<XPCServer>(
        address(endpointName(identifier)), queue,
        [this, served = feature->implementation.get()](const auto& message, auto& connection) {
          handle(*served, message, connection);
        });
    features_.push_back(std::move(feature));
  }
}

CoreDeviceServices::~CoreDeviceServices() = default;

bool CoreDeviceServices::start(std::string* error) {
  for (std::size_t started = 0; started < features_.size(); ++started) {
    auto& feature = *features_[started];
    // If the feature at index 2 fails to listen, the loop below stops servers 1 and 0; the failed
    // one was never started.
    if (!feature.server->start(error)) {
      while (started > 0) features_[--started]->server->stop();
      return false;
    }
    // Published only after the server listens, so a lookup does not hand out an address that
    // nobody serves yet.
    directory_.add(feature.implementation->identifier(), feature.server->address());
  }
  return true;
}

void CoreDeviceServices::stop() {
  for (auto& feature : features_) {
    // The name goes first, so new lookups stop finding the feature before its implementation and
    // server are taken down.
    directory_.remove(feature->implementation->identifier());
    feature->implementation->stop();
    feature->server->stop();
  }
}

void CoreDeviceServices::handle(CoreDeviceFeature& feature, const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                vnp::xpc::Connection& connection) {
  // Asked for once per message and kept, so the one-way branch and the switch below judge by the
  // same behaviour. A changed knob applies from the next message on.
  const auto behaviour = knobs_.behaviourOf(feature.identifier());
  if (!message->expectsReply()) {
    // One-way messages (HID events) can be lost or interrupt their connection; errors and
    // malformed answers need a reply to travel in.
    if (behaviour.kind == ServiceBehaviour::Kind::silent) return;
    if (behaviour.kind == ServiceBehaviour::Kind::interrupt) return connection.sendInterrupt();
    return feature.receive(message);
  }
  switch (behaviour.kind) {
    case ServiceBehaviour::Kind::silent:
      return;
    case ServiceBehaviour::Kind::interrupt:
      return connection.sendInterrupt();
    case ServiceBehaviour::Kind::malformed:
      // The bare reply, with none of the feature's content in it, is what makes the answer
      // malformed.
      return connection.send(vnp::xpc::Dictionary::createReply(message));
    case ServiceBehaviour::Kind::error:
      return connection.send(makeProviderErrorReply(message, {behaviour.domain, behaviour.code, "test control"}));
    case ServiceBehaviour::Kind::normal:
      break;
  }
  // A feature that returns true has taken over the request, and nothing more is sent here.
  // Otherwise reply() produces the answer, and a null one leaves the client without any.
  if (feature.serve(message, connection)) return;
  auto reply = feature.reply(message);
  if (!reply) return;
  const auto delay = feature.replyDelay(*message);
  if (delay.count() <= 0) return connection.send(reply);
  // The weak reference lets the peer go away during the delay; the reply is then dropped instead
  // of keeping the connection alive.
  queue_.asyncAfter(delay, [peer = std::weak_ptr<vnp::xpc::Connection>(connection.shared_from_this()), reply] {
    if (auto connection = peer.lock()) connection->send(reply);
  });
}

}  // namespace vnsim::runtime
