/*
 * Gives each service named in the profile an XPC server of its own and answers the requests that
 * arrive there. The constructor builds the servers on one shared queue, start() opens them and
 * publishes their addresses in the directory, and stop() withdraws both. For each request,
 * handle() first lets the test knobs replace the answer; under normal behaviour, perform() checks
 * the envelope against the device's UDID and passes the action to the feature's implementation.
 */
#include "standin/runtime/CoreDeviceServices.h"

#include <unistd.h>

#include <cstdio>

#include "standin/runtime/MotionFeature.h"

namespace vnsim::runtime {

namespace {

// The implementation of a vended feature; null for one that offers no action yet.
std::unique_ptr<CoreDeviceFeature> makeFeature(const std::string& identifier, const RuntimeProfile& profile) {
  if (identifier == MotionFeature::kIdentifier) {
    return std::make_unique<MotionFeature>(profile.motionCapabilities.value_or(vnp::cf::Dict{}));
  }
  return nullptr;
}

// The name of a feature's endpoint. Abstract socket names hold at most 107 bytes and the device's
// part of the address takes 52 of them, so the features' common prefix is shortened.
std::string endpointName(const std::string& identifier) {
  constexpr std::string_view kPrefix = "com.apple.coredevice.feature.";
  // The 29-byte prefix becomes 11 bytes, which saves 18 of the 55 left for the name. Other
  // identifiers are used whole.
  if (identifier.starts_with(kPrefix)) return "coredevice/" + identifier.substr(kPrefix.size());
  return identifier;
}

void logRefusal(const std::string& feature, const std::string& reason) {
  std::fprintf(stderr, "vnsim-runtime[%d] %s refused a request: %s\n", static_cast<int>(::getpid()), feature.c_str(),
               reason.c_str());
  std::fflush(stderr);
}

}  // namespace

CoreDeviceServices::CoreDeviceServices(const RuntimeProfile& profile, std::string udid,
                                       std::function<std::string(const std::string&)> address,
                                       vnp::dispatch::Queue queue, ServiceDirectory& directory,
                                       const ServiceKnobs& knobs)
    : udid_(std::move(udid)), directory_(directory), knobs_(knobs) {
  for (const auto& identifier : profile.services) {
    auto feature = std::make_unique<Feature>();
    feature->identifier = identifier;
    feature->implementation = makeFeature(identifier, profile);
    // The handler keeps a raw pointer to the feature. It stays valid while features_ grows,
    // because the vector moves the owning pointers and not the features themselves.
    feature->server =
        std::make_unique<XPCServer>(address(endpointName(identifier)), queue,
                                    [this, served = feature.get()](const auto& message, auto& connection) {
                                      handle(*served, message, connection);
                                    });
    features_.push_back(std::move(feature));
  }
}

CoreDeviceServices::~CoreDeviceServices() = default;

bool CoreDeviceServices::start(std::string* error) {
  for (std::size_t started = 0; started < features_.size(); ++started) {
    auto& feature = *features_[started];
    if (!feature.server->start(error)) {
      while (started > 0) features_[--started]->server->stop();
      return false;
    }
    // Published only once its server has started, so a lookup does not find an address before
    // anything listens there.
    directory_.add(feature.identifier, feature.server->address());
  }
  return true;
}

void CoreDeviceServices::stop() {
  for (auto& feature : features_) {
    // The directory entry goes first, so no new client is sent to a server that is about to stop.
    directory_.remove(feature->identifier);
    feature->server->stop();
  }
}

void CoreDeviceServices::handle(const Feature& feature, const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                vnp::xpc::Connection& connection) {
  if (!message->expectsReply()) return;
  // Looked up for each message, and before the envelope is checked, so a test behaviour also
  // answers requests that are not valid.
  const auto behaviour = knobs_.behaviourOf(feature.identifier);
  switch (behaviour.kind) {
    case ServiceBehaviour::Kind::silent:
      return;
    case ServiceBehaviour::Kind::interrupt:
      return connection.sendInterrupt();
    case ServiceBehaviour::Kind::malformed:
      // A bare reply, with neither an output nor an error added to it.
      return connection.send(vnp::xpc::Dictionary::createReply(message));
    case ServiceBehaviour::Kind::error:
      return connection.send(makeProviderErrorReply(message, {behaviour.domain, behaviour.code, "test control"}));
    case ServiceBehaviour::Kind::normal:
      break;
  }
  auto result = perform(feature, message);
  if (auto* failure = std::get_if<ProviderError>(&result)) {
    logRefusal(feature.identifier, failure->reason);
    connection.send(makeProviderErrorReply(message, *failure));
  } else {
    connection.send(makeOutputReply(message, std::get<vnp::xpc::ObjectRef>(result)));
  }
}

ActionResult CoreDeviceServices::perform(const Feature& feature, const std::shared_ptr<vnp::xpc::Dictionary>& message) {
  std::string reason;
  auto request = validateRequestEnvelope(*message, udid_, &reason);
  // The envelope is judged before the implementation is looked for, so a malformed request gets
  // code 1 even from a feature that offers no action, and a valid one gets code 2 there.
  if (!request) return ProviderError{kProviderErrorDomain, kProviderInvalidRequest, reason};
  if (!feature.implementation) {
    return ProviderError{kProviderErrorDomain, kProviderUnsupportedAction,
                         feature.identifier + " offers no action " + request->action + " yet"};
  }
  return feature.implementation->perform(*request);
}

}  // namespace vnsim::runtime
