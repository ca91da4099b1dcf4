/*
 * Turns notification and health commands, and the privacy command line, into requests to the
 * device's runtime, and shapes its answers into bridge results or an exit code. All of them go
 * through askStore, which gives back either parsed JSON or the text of a failure, and a failure
 * becomes code 1. Changes to notification settings ask twice, the second time to read the settings
 * for the reply. Nothing is kept here between calls.
 */
#include "standin/guest/GuestServices.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "standin/common/ControlProtocol.h"
#include "standin/guest/DeviceConnection.h"
#include "vnp/fnd/PropertyList.h"

namespace vnsim::guest {

namespace {

using vn::BridgeAnswer;
using vn::BridgeResult;
using Notifications = vn::BridgeCommand::Notifications;
using Health = vn::BridgeCommand::Health;

// The exit code for wrong usage or an unknown service, kept apart from 1, which privacy returns
// when the runtime gives a failure.
constexpr int kUnknownName = 2;

// The runtime's answer as JSON, or why there is none.
struct StoreAnswer {
  // Null whenever failure is set. Test failure first, since looking up a key with value() on a
  // null JSON throws.
  nlohmann::json value;
  std::optional<std::string> failure;
};

// Failure covers three cases in turn: no reply from the device, an error carried in the reply, and
// a value that does not parse. The names list is sent even when it is empty.
StoreAnswer askStore(const char* store, const std::string& action, const std::string& bundleID,
                     const std::vector<std::string>& names = {}) {
  auto request = control::makeRequest(control::kGuestStoreCommand);
  request->set(control::kStoreKey, vnp::xpc::String::create(store));
  request->set(control::kActionKey, vnp::xpc::String::create(action));
  request->set(control::kBundleIDKey, vnp::xpc::String::create(bundleID));
  auto list = vnp::xpc::Array::create();
  for (const auto& name : names) list->append(vnp::xpc::String::create(name));
  request->set(control::kArgumentsKey, list);
  auto reply = DeviceConnection::ask(request);
  if (!reply) return {nullptr, kDeviceNotRunning};
  if (auto error = control::errorOf(*reply)) return {nullptr, error->description()};
  // With exceptions turned off, bad text gives a discarded value, which the next line turns into a
  // failure.
  auto value = nlohmann::json::parse(reply->getString(control::kValueKey).value_or(""), nullptr, false);
  if (value.is_discarded()) return {nullptr, "the runtime's answer is not JSON"};
  return {std::move(value), std::nullopt};
}

// The application this guest runs as: the identifier in the Info.plist beside its executable.
std::optional<std::string> ownBundleIdentity() {
  char path[PATH_MAX];
  // readlink does not end the text with a null, so the string below is built from the returned
  // length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::nullopt;
  std::string executable(path, static_cast<std::size_t>(length));
  // The executable's last path part is replaced: /apps/Demo.app/guest leads to
  // /apps/Demo.app/Info.plist.
  const auto info = vnp::fnd::dictionaryWithContentsOfFile(executable.substr(0, executable.rfind('/')) + "/Info.plist");
  if (!info) return std::nullopt;
  auto found = info->find("CFBundleIdentifier");
  // A missing identifier and one that is not a string both count as having no identity.
  if (found == info->end() || !found->second.get<std::string>()) return std::nullopt;
  return *found->second.get<std::string>();
}

// Delivered notifications belong to the application the guest runs as; anything else shows a
// guest that was not staged as that application.
std::optional<BridgeResult> notRunningAs(const std::string& bundleID, const char* action) {
  const auto identity = ownBundleIdentity();
  // An absent identity equals no string, so a guest outside an application is refused whatever
  // bundle is asked for.
  if (identity == bundleID) return std::nullopt;
  return BridgeResult(1,
                      std::string("notifications ") + action + " needs the guest to run as '" + bundleID + "', not " +
                          (identity ? "'" + *identity + "'" : std::string("outside an application")),
                      {});
}

// Only an explicit found = false leaves the settings out; an answer without that field counts as
// found. Missing fields read as not allowed and status 0.
BridgeResult settingsAnswer(const std::string& bundleID, const nlohmann::json& value) {
  std::optional<vn::BridgeNotificationSettings::Settings> settings;
  if (value.value("found", true)) {
    settings = vn::BridgeNotificationSettings::Settings{value.value("allowsNotifications", false),
                                                        value.value("authorizationStatus", std::uint64_t{0}),
                                                        std::nullopt, std::nullopt};
  }
  return BridgeResult(0, std::nullopt,
                      {BridgeAnswer::notificationSettings(vn::BridgeNotificationSettings(bundleID, settings))});
}

// Makes one answer per record, in the runtime's order. An answer without a notifications list
// gives success with no answers, and missing text fields become empty strings.
BridgeResult deliveredAnswer(const nlohmann::json& value) {
  std::vector<BridgeAnswer> answers;
  for (const auto& record : value.value("notifications", nlohmann::json::array())) {
    vn::BridgeDeliveredNotification notification;
    notification.bundleID = record.value("bundleID", "");
    notification.identifier = record.value("identifier", "");
    notification.title = record.value("title", "");
    notification.subtitle = record.value("subtitle", "");
    notification.body = record.value("body", "");
    notification.threadIdentifier = record.value("threadIdentifier", "");
    // The date is set only from a number; otherwise the notification keeps its initial date.
    if (record.contains("date") && record["date"].is_number()) notification.date = record["date"].get<double>();
    answers.push_back(BridgeAnswer::deliveredNotification(std::move(notification)));
  }
  return BridgeResult(0, std::nullopt, std::move(answers));
}

}  // namespace

// Each case picks the bundle and the store's action, and the shape of the reply is then chosen by
// that action. The numbers given to get follow the cases, from 0 for list to 4 for clearDelivered,
// and must stay in step with them.
BridgeResult notifications(const Notifications& command) {
  std::string bundleID;
  std::string action;
  switch (command.kind()) {
    case Notifications::Case::list:
      // Only list has an optional bundle identifier, so it is checked before it is dereferenced.
      if (!command.get<0>()->bundleID) return BridgeResult(1, "notifications list needs a bundle identifier", {});
      bundleID = *command.get<0>()->bundleID;
      action = "list";
      break;
    case Notifications::Case::approve:
      bundleID = command.get<1>()->bundleID;
      action = "approve";
      break;
    case Notifications::Case::revoke:
      bundleID = command.get<2>()->bundleID;
      action = "revoke";
      break;
    case Notifications::Case::delivered:
      bundleID = command.get<3>()->bundleID;
      // Refused before the store is asked, so a guest running as another application changes and
      // reads nothing.
      if (auto refusal = notRunningAs(bundleID, "delivered")) return *refusal;
      action = "delivered";
      break;
    case Notifications::Case::clearDelivered:
      bundleID = command.get<4>()->bundleID;
      if (auto refusal = notRunningAs(bundleID, "clear-delivered")) return *refusal;
      // The store's name for the action differs from the clear-delivered used in the refusal text.
      action = "clearDelivered";
      break;
  }
  const auto answer = askStore("notifications", action, bundleID);
  if (answer.failure) return BridgeResult(1, answer.failure, {});
  if (action == "delivered") return deliveredAnswer(answer.value);
  if (action == "clearDelivered") return BridgeResult(0, std::nullopt, {});
  // Only approve and revoke go past this line.
  if (action == "list") return settingsAnswer(bundleID, answer.value);
  // After a change the settings read back.
  const auto settings = askStore("notifications", "list", bundleID);
  // The runtime has already accepted the change by now, so code 1 from here does not mean that
  // nothing was changed.
  if (settings.failure) return BridgeResult(1, settings.failure, {});
  return settingsAnswer(bundleID, settings.value);
}

BridgeResult health(const Health& command) {
  using Action = vn::BridgeHealthAnswer::WriteAction;
  // Points into the command, so it is valid only as long as the command is; the branch that would
  // leave it null returns first.
  const vn::bridge_command::HealthTypes* types = nullptr;
  Action action = Action::approve;
  if (command.kind() == Health::Case::approve) {
    types = command.get<2>();
  } else if (command.kind() == Health::Case::revoke) {
    types = command.get<3>();
    action = Action::revoke;
  } else {
    return BridgeResult(
        1, "the command 'health " + std::string(Health::jsonCases[command.index()].name) + "' is not supported", {});
  }
  // The action's raw value is the word sent to the store, so approve and revoke share one path.
  const auto answer = askStore("health", std::string(vn::rawValue(action)), types->bundleID, types->typeIDs);
  if (answer.failure) return BridgeResult(1, answer.failure, {});
  const auto resolved = answer.value.value("resolved", std::vector<std::string>{});
  const auto unresolved = answer.value.value("unresolved", std::vector<std::string>{});
  // With nothing resolved the code is 1, but the answer still goes along and names the unresolved
  // types. If one of two types resolves, the code is 0 and each list holds one.
  if (resolved.empty()) {
    auto nothing = vn::BridgeHealthAnswer::nothingResolved(action, types->bundleID, unresolved);
    return BridgeResult(1, nothing.error, {BridgeAnswer::health(std::move(nothing))});
  }
  return BridgeResult(0, std::nullopt,
                      {BridgeAnswer::health(vn::BridgeHealthAnswer::write(action, types->bundleID, true, resolved,
                                                                          unresolved, std::nullopt, std::nullopt))});
}

// The arguments start at the action, without the word privacy itself. Naming no services passes
// the check, and the runtime is then asked with an empty list.
int privacy(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || (arguments[0] != "approve" && arguments[0] != "revoke")) {
    std::fprintf(stderr, "usage: privacy approve|revoke <bundle identifier> <services...>\n");
    return kUnknownName;
  }
  static const std::vector<std::string> known{"contacts", "photos", "camera", "microphone"};
  const std::vector<std::string> services(arguments.begin() + 2, arguments.end());
  // All names are checked before the runtime is asked, so one unknown service among valid ones
  // means that none is sent.
  for (const auto& service : services) {
    if (std::find(known.begin(), known.end(), service) == known.end()) {
      std::fprintf(stderr, "unknown privacy service '%s'\n", service.c_str());
      return kUnknownName;
    }
  }
  const auto answer = askStore("privacy", arguments[0], arguments[1], services);
  if (answer.failure) {
    std::fprintf(stderr, "%s\n", answer.failure->c_str());
    return 1;
  }
  return 0;
}

}  // namespace vnsim::guest
