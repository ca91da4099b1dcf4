/*
 * Answers a device feature's request envelopes: one that fails the check never reaches perform(),
 * and the result becomes either an output reply or a provider error reply.
 */
#include "standin/runtime/CoreDeviceFeature.h"

#include <unistd.h>

#include <cstdio>

namespace vnsim::runtime {

std::shared_ptr<vnp::xpc::Dictionary> CoreDeviceFeature::reply(const std::shared_ptr<vnp::xpc::Dictionary>& message) {
  std::string reason;
  auto request = validateRequestEnvelope(*message, udid_, &reason);
  auto result = request ? perform(*request) : ProviderError{kProviderErrorDomain, kProviderInvalidRequest, reason};
  if (auto* output = std::get_if<vnp::xpc::ObjectRef>(&result)) return makeOutputReply(message, *output);
  const auto& failure = std::get<ProviderError>(result);
  // The runtime's log says why, as the reply cannot.
  std::fprintf(stderr, "vnsim-runtime[%d] %s refused a request: %s\n", static_cast<int>(::getpid()),
               identifier_.c_str(), failure.reason.c_str());
  std::fflush(stderr);
  return makeProviderErrorReply(message, failure);
}

// The fallback for a feature that overrides nothing: a well-formed request is still refused, with
// code 2, and the reason names the feature and the action.
ActionResult CoreDeviceFeature::perform(const CoreDeviceAction& request) {
  return ProviderError{kProviderErrorDomain, kProviderUnsupportedAction,
                       identifier_ + " offers no action " + request.action};
}

}  // namespace vnsim::runtime
