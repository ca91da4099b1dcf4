/*
 * Checks the envelope of a CoreDevice request and builds the two kinds of reply to it.
 * validateRequestEnvelope goes from the outside in: presence and type of the keys, no extra keys,
 * then the values, and it stops at the first failure with a reason. A request that passes yields
 * its action and its input, the input unexamined. The reply builders work from the original
 * request and give null when no reply can be made from it.
 */
#include "standin/runtime/CoreDeviceEnvelope.h"

#include <cstddef>
#include <string_view>

namespace vnsim::runtime {

namespace {

using vnp::xpc::as;

constexpr const char* kActionKey = "CoreDevice.actionIdentifier";
constexpr const char* kDeviceKey = "CoreDevice.deviceIdentifier";
constexpr const char* kInvocationKey = "CoreDevice.invocationIdentifier";
constexpr const char* kProtocolVersionKey = "CoreDevice.CoreDeviceDDIProtocolVersion";
constexpr const char* kVersionKey = "CoreDevice.coreDeviceVersion";
constexpr const char* kInputKey = "CoreDevice.input";
// This key and the error key belong to replies; a request that carries either is refused as having
// an unexpected key.
constexpr const char* kOutputKey = "CoreDevice.output";
constexpr const char* kErrorKey = "CoreDevice.error";

// Upper-case hyphenated 8-4-4-4-12 hexadecimal digits.
bool isUpperCaseUUID(std::string_view text) {
  // 32 digits and 4 hyphens make 36. The first group fills positions 0 to 7, so hyphens fall at 8,
  // 13, 18 and 23, and the last group runs from 24 to 35.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Whether the version dictionary is whole and its text and components agree.
bool isValidVersion(const vnp::xpc::Dictionary& version, std::string* reason) {
  auto components = as<vnp::xpc::Array>(version.value("components"));
  auto count = as<vnp::xpc::Int64>(version.value("originalComponentsCount"));
  auto text = as<vnp::xpc::String>(version.value("stringValue"));
  // With the three keys found, a count of 3 also proves that there is no fourth.
  if (!components || !count || !text || version.count() != 3) {
    *reason = "the version needs exactly components (array), originalComponentsCount (int64) and stringValue (string)";
    return false;
  }
  if (components->count() == 0 || count->value() != static_cast<std::int64_t>(components->count())) {
    *reason = "the version's component count does not match its components";
    return false;
  }
  std::string joined;
  for (const auto& element : components->elements()) {
    auto component = as<vnp::xpc::UInt64>(element);
    if (!component) {
      *reason = std::string("a version component is a ") + element->typeName() + ", not a uint64";
      return false;
    }
    // Only the first component finds the text empty, so components 15 and 2 give "15.2", with no
    // dot at either end.
    if (!joined.empty()) joined += ".";
    joined += std::to_string(component->value());
  }
  // The comparison is by text, not by number: components 1 and 2 join to "1.2", so a text of
  // "1.02" is refused.
  if (joined != text->bytes()) {
    *reason = "the version text " + text->bytes() + " does not match its components " + joined;
    return false;
  }
  return true;
}

}  // namespace

// The reason is written without a null test, so callers must pass a valid pointer. It is set only
// on refusal.
std::optional<CoreDeviceAction> validateRequestEnvelope(const vnp::xpc::Dictionary& envelope, const std::string& udid,
                                                        std::string* reason) {
  struct Expected {
    const char* key;
    vnp::xpc::Type type;
  };
  // The input is not in this table because it may be of any type; only its presence is checked.
  static constexpr Expected kKeys[] = {
      {kActionKey, vnp::xpc::Type::String},      {kDeviceKey, vnp::xpc::Type::String},
      {kInvocationKey, vnp::xpc::Type::String},  {kProtocolVersionKey, vnp::xpc::Type::Int64},
      {kVersionKey, vnp::xpc::Type::Dictionary},
  };
  for (const auto& [key, type] : kKeys) {
    auto value = envelope.value(key);
    if (!value) {
      *reason = std::string("missing ") + key;
      return std::nullopt;
    }
    if (value->type() != type) {
      *reason = std::string(key) + " is a " + value->typeName() + ", not a " + vnp::xpc::typeName(type);
      return std::nullopt;
    }
  }
  auto input = envelope.value(kInputKey);
  if (!input) {
    *reason = std::string("missing ") + kInputKey;
    return std::nullopt;
  }
  // All six keys, the five of the table and the input, are known to be present here, so a
  // different count means extra ones. The search runs only to name one: with several, the reason
  // keeps the last one visited.
  if (envelope.count() != std::size(kKeys) + 1) {
    for (const auto& [key, value] : envelope.entries()) {
      bool known = key == kInputKey;
      for (const auto& expected : kKeys) known = known || key == expected.key;
      if (!known) *reason = "unexpected key " + key;
    }
    return std::nullopt;
  }
  // The loop above has proved this key present and an int64, which is why the value can be
  // dereferenced. The same holds for the strings and the version dictionary below.
  if (auto version = envelope.getInt64(kProtocolVersionKey); version != 1) {
    *reason = std::string(kProtocolVersionKey) + " is " + std::to_string(*version) + ", not 1";
    return std::nullopt;
  }
  // An exact comparison, so the same identifier in another letter case is refused.
  if (auto device = *envelope.getString(kDeviceKey); device != udid) {
    *reason = std::string(kDeviceKey) + " " + device + " is not this device's " + udid;
    return std::nullopt;
  }
  if (auto invocation = *envelope.getString(kInvocationKey); !isUpperCaseUUID(invocation)) {
    *reason = std::string(kInvocationKey) + " " + invocation + " is not an upper-case UUID";
    return std::nullopt;
  }
  if (!isValidVersion(*as<vnp::xpc::Dictionary>(envelope.value(kVersionKey)), reason)) return std::nullopt;
  auto action = *envelope.getString(kActionKey);
  if (action.empty()) {
    *reason = std::string(kActionKey) + " is empty";
    return std::nullopt;
  }
  return CoreDeviceAction{std::move(action), std::move(input)};
}

std::shared_ptr<vnp::xpc::Dictionary> makeOutputReply(const vnp::xpc::ObjectRef& request, vnp::xpc::ObjectRef output) {
  auto reply = vnp::xpc::Dictionary::createReply(request);
  // A null reply is passed on to the caller, who must test for it before sending.
  if (reply) reply->set(kOutputKey, std::move(output));
  return reply;
}

std::shared_ptr<vnp::xpc::Dictionary> makeProviderErrorReply(const vnp::xpc::ObjectRef& request,
                                                             const ProviderError& error) {
  auto reply = vnp::xpc::Dictionary::createReply(request);
  if (!reply) return nullptr;
  // The error travels as a nested dictionary under its own key, and the reply has no output key,
  // so the receiver can tell the two outcomes apart by key.
  auto details = vnp::xpc::Dictionary::create();
  details->set("domain", vnp::xpc::String::create(error.domain));
  details->set("code", vnp::xpc::Int64::create(error.code));
  reply->set(kErrorKey, details);
  return reply;
}

}  // namespace vnsim::runtime
