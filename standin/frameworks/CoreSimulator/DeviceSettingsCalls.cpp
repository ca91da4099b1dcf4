// The device calls that change a running device's settings, location, media, pushes and privacy
// grants: each is one
// request on the control connection, refused by the runtime for a value the platform does not take.
#include <nlohmann/json.hpp>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/ControlChannel.h"
#include "standin/frameworks/CoreSimulator/Device.h"

namespace vnsim::coresimulator {

// Sends one request and turns three kinds of failure into a null result: no channel, no reply, and
// a reply that carries a refusal. The other calls here go through it and report success as a
// non-null reply. It waits for the answer, so it returns only once the request is settled.
std::shared_ptr<vnp::xpc::Dictionary> Device::settingsCall(const std::string& action,
                                                           const std::shared_ptr<vnp::xpc::Dictionary>& request,
                                                           vnp::fnd::ErrorRef* error) {
  // Collected locally because callers may pass a null error, as readValue does. The caller's error
  // is written only on failure and is left untouched on success.
  vnp::fnd::ErrorRef failure;
  auto channel = controlChannel(action, &failure);
  std::shared_ptr<vnp::xpc::Dictionary> reply;
  if (channel) reply = channel->request(request, &failure);
  if (reply) {
    if (auto refused = control::errorOf(*reply)) {
      failure = refused;
      // A refusal is still a reply, so it is cleared here; otherwise callers testing for null
      // would take it as success.
      reply = nullptr;
    }
  }
  if (!reply && error) *error = failure;
  return reply;
}

namespace {

// For settings that are a single signed number. The command name doubles as the action text, where
// the other setters pass a phrase.
bool setValue(Device& device, const char* command, std::int64_t value, vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(command);
  request->set(control::kValueKey, vnp::xpc::Int64::create(value));
  return device.settingsCall(command, request, error) != nullptr;
}

// The payload travels as JSON text; it came from a JSON parser, so it holds only JSON's values.
nlohmann::json jsonOf(const vnp::cf::Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, vnp::cf::Array>) {
          // Starting from an explicit array matters when there are no elements: a default json
          // value is null, so an empty list would travel as null instead of []. The object branch
          // does the same for {}.
          nlohmann::json array = nlohmann::json::array();
          for (const auto& element : v) array.push_back(jsonOf(element));
          return array;
        } else if constexpr (std::is_same_v<T, vnp::cf::Dict>) {
          nlohmann::json object = nlohmann::json::object();
          for (const auto& [key, element] : v) object[key] = jsonOf(element);
          return object;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return v;
        } else {
          // Value kinds without a branch above become null rather than failing the whole payload.
          return nullptr;
        }
      },
      value.storage());
}

// Gives 0 when the device cannot be reached, when it refuses, and when the reply has no number, so
// a caller cannot tell these from a real 0. The error is dropped because the getters have no way
// to return one.
std::int64_t readValue(Device& device, const char* command) {
  auto reply = device.settingsCall(command, control::makeRequest(command), nullptr);
  return reply ? reply->getInt64(control::kValueKey).value_or(0) : 0;
}

}  // namespace

// The keyboard type is sent even when enabled is false.
bool Device::setHardwareKeyboardEnabled(bool enabled, std::uint64_t keyboardType, vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kSetHardwareKeyboardCommand);
  request->set(control::kEnabledKey, vnp::xpc::Bool::create(enabled));
  request->set(control::kKeyboardTypeKey, vnp::xpc::UInt64::create(keyboardType));
  return settingsCall("set the hardware keyboard", request, error) != nullptr;
}

bool Device::setUIInterfaceStyle(std::int64_t style, vnp::fnd::ErrorRef* error) {
  return setValue(*this, control::kSetInterfaceStyleCommand, style, error);
}

std::int64_t Device::currentUIInterfaceStyle() { return readValue(*this, control::kInterfaceStyleCommand); }

bool Device::setContentSizeCategory(std::int64_t category, vnp::fnd::ErrorRef* error) {
  return setValue(*this, control::kSetContentSizeCommand, category, error);
}

std::int64_t Device::currentContentSizeCategory() { return readValue(*this, control::kContentSizeCommand); }

// Set as a boolean but read back by currentIncreaseContrastMode as an integer, so the two do not
// share a value type.
bool Device::setIncreaseContrastEnabled(bool enabled, vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kSetIncreaseContrastCommand);
  request->set(control::kEnabledKey, vnp::xpc::Bool::create(enabled));
  return settingsCall("set increase contrast", request, error) != nullptr;
}

// The state goes as unsigned, not through setValue, so values of 2^63 and above keep their
// meaning.
bool Device::darwinNotificationSetState(std::uint64_t state, const std::string& name, vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kSetNotificationStateCommand);
  request->set(control::kNameKey, vnp::xpc::String::create(name));
  request->set(control::kValueKey, vnp::xpc::UInt64::create(state));
  return settingsCall("set the state of " + name, request, error) != nullptr;
}

std::int64_t Device::currentIncreaseContrastMode() { return readValue(*this, control::kIncreaseContrastCommand); }

// No range check is made on this side; a latitude of 95 is sent as it is and left to the runtime
// to judge.
bool Device::setLocationWithLatitude(double latitude, double longitude, vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kSetLocationCommand);
  request->set(control::kLatitudeKey, vnp::xpc::Double::create(latitude));
  request->set(control::kLongitudeKey, vnp::xpc::Double::create(longitude));
  return settingsCall("set the location", request, error) != nullptr;
}

// The strings are passed on in order and unchanged, with no check that the files exist. An empty
// list still sends a request, with an empty array.
bool Device::addMedia(const std::vector<std::string>& urls, vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kAddMediaCommand);
  auto paths = vnp::xpc::Array::create();
  for (const auto& url : urls) paths->append(vnp::xpc::String::create(url));
  request->set(control::kPathsKey, paths);
  return settingsCall("add media", request, error) != nullptr;
}

bool Device::sendPushNotificationForBundleID(const std::string& bundleID, const vnp::cf::Dict& jsonPayload,
                                             vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kSendPushCommand);
  request->set(control::kBundleIDKey, vnp::xpc::String::create(bundleID));
  // dump() throws on a string that is not valid UTF-8, so the payload must hold only valid text.
  // An empty payload is sent as {}.
  request->set(control::kPayloadKey, vnp::xpc::String::create(jsonOf(vnp::cf::Value(jsonPayload)).dump()));
  return settingsCall("send a push notification", request, error) != nullptr;
}

// Passing false for granted records a denial; going back to no decision is the separate reset call
// below, which sends no granted value.
bool Device::setPrivacyAccessForService(const std::string& service, const std::string& bundleID, bool granted,
                                        vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kSetPrivacyAccessCommand);
  request->set(control::kServiceKey, vnp::xpc::String::create(service));
  request->set(control::kBundleIDKey, vnp::xpc::String::create(bundleID));
  request->set(control::kGrantedKey, vnp::xpc::Bool::create(granted));
  return settingsCall("set privacy access", request, error) != nullptr;
}

bool Device::resetPrivacyAccessForService(const std::string& service, const std::string& bundleID,
                                          vnp::fnd::ErrorRef* error) {
  auto request = control::makeRequest(control::kResetPrivacyAccessCommand);
  request->set(control::kServiceKey, vnp::xpc::String::create(service));
  request->set(control::kBundleIDKey, vnp::xpc::String::create(bundleID));
  return settingsCall("reset privacy access", request, error) != nullptr;
}

}  // namespace vnsim::coresimulator
