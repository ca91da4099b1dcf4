// The envelopes of a device feature's actions: the request a client sends (six keys, strictly
// checked, so a client's encoding mistakes show as errors instead of passing unseen) and the
// reply, which carries the action's output or a provider error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

// The domain of the errors the device's feature providers answer with, and their codes.
inline constexpr const char* kProviderErrorDomain = "com.apple.dt.CoreDeviceError";
inline constexpr std::int64_t kProviderInvalidRequest = 1;
inline constexpr std::int64_t kProviderUnsupportedAction = 2;
inline constexpr std::int64_t kProviderInvalidInput = 3;

// A provider error, with the reason the runtime logs for it.
struct ProviderError {
  std::string domain;
  std::int64_t code = 0;
  std::string reason;
};

// What a valid request envelope asks for.
struct CoreDeviceAction {
  std::string action;
  vnp::xpc::ObjectRef input;
};

// The action of a request envelope sent to the device with the UDID (upper-case text), or none
// and the reason it is not a valid envelope.
std::optional<CoreDeviceAction> validateRequestEnvelope(const vnp::xpc::Dictionary& envelope, const std::string& udid,
                                                        std::string* reason);

// The reply to a request carrying the action's output.
std::shared_ptr<vnp::xpc::Dictionary> makeOutputReply(const vnp::xpc::ObjectRef& request, vnp::xpc::ObjectRef output);
// The reply to a request carrying a provider error.
std::shared_ptr<vnp::xpc::Dictionary> makeProviderErrorReply(const vnp::xpc::ObjectRef& request,
                                                             const ProviderError& error);

}  // namespace vnsim::runtime
