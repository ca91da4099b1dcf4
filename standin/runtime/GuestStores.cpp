/*
 * Keeps four JSON maps in memory and answers the device calls and guest requests that read or
 * change them. A message enters through one of the two answering methods, which return false
 * without replying when the command is not theirs, and otherwise unpack it, apply it and send one
 * reply. One mutex covers all four maps, and a change rewrites the whole file of its map before
 * the lock is released. Device calls also go to the journal callback, which runs outside that
 * lock; guest requests are not journalled.
 */
#include "standin/runtime/GuestStores.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "standin/runtime/TestControlService.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/UUID.h"

namespace vnsim::runtime {

namespace {

// The names serve twice: as file names, so this one gives notifications.json, and, except for the
// delivered store, as the store names a guest request is matched against. Renaming one therefore
// orphans the saved file and changes what the guest must send.
constexpr const char* kSettingsStore = "notifications";
constexpr const char* kDeliveredStore = "delivered";
constexpr const char* kPrivacyStore = "privacy";
constexpr const char* kHealthStore = "health";
// The authorisation states a notification setting reports: denied, authorised.
constexpr int kDenied = 1;
constexpr int kAuthorized = 2;

// A store maps each bundle identifier (privacy: each service) to an entry of one kind. A file that
// is no such map, or an entry of another kind, was not written by the runtime: what does not fit is
// left out, so that no action meets a value it cannot use.
nlohmann::json load(const std::string& path, nlohmann::json::value_t entryKind) {
  // Returns an object even when the file is absent or unreadable, never null. Later code relies on
  // this: erasing a key from a null JSON value throws, while from an empty object it does nothing.
  std::ifstream file(path);
  if (!file) return nlohmann::json::object();
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends as an empty store.
  auto value = nlohmann::json::parse(file, nullptr, false);
  if (!value.is_object()) return nlohmann::json::object();
  // Erasing returns the iterator after the removed entry, so the loop advances only in the branch
  // that keeps one.
  for (auto entry = value.begin(); entry != value.end();) {
    entry = entry->type() == entryKind ? std::next(entry) : value.erase(entry);
  }
  return value;
}

// Falls back to an empty text when the value is no object, the key is absent or its value is not a
// string, so callers can pass whatever a payload held.
std::string text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Seconds since the system clock's epoch, with the fraction kept.
double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Elements that are not strings are dropped, and a value that is no array gives an empty list.
std::vector<std::string> stringsOf(const std::shared_ptr<vnp::xpc::Dictionary>& message, const char* key) {
  std::vector<std::string> strings;
  if (auto list = vnp::xpc::as<vnp::xpc::Array>(message->value(key))) {
    for (const auto& element : list->elements()) {
      if (auto string = vnp::xpc::as<vnp::xpc::String>(element)) strings.push_back(string->bytes());
    }
  }
  return strings;
}

}  // namespace

// Only the guest's requests are checked against this list; device calls store whatever service
// name they carry.
const std::vector<std::string>& GuestStores::privacyServices() {
  static const std::vector<std::string> services{"contacts", "photos", "camera", "microphone"};
  return services;
}

const std::vector<std::string>& GuestStores::healthTypes() {
  static const std::vector<std::string> types{"HKCategoryTypeIdentifierSleepAnalysis",
                                              "HKQuantityTypeIdentifierHeartRate", "HKQuantityTypeIdentifierStepCount"};
  return types;
}

// The initialisers depend on directory_ being declared before the stores, since members are
// initialised in declaration order. The entry kinds must match what the methods write: objects for
// settings and privacy, arrays for delivered and health.
GuestStores::GuestStores(std::string dataPath, Record record)
    : directory_(dataPath + "/.vnsim/guest"),
      record_(std::move(record)),
      settings_(load(directory_ + "/" + kSettingsStore + ".json", nlohmann::json::value_t::object)),
      delivered_(load(directory_ + "/" + kDeliveredStore + ".json", nlohmann::json::value_t::array)),
      privacy_(load(directory_ + "/" + kPrivacyStore + ".json", nlohmann::json::value_t::object)),
      health_(load(directory_ + "/" + kHealthStore + ".json", nlohmann::json::value_t::array)) {}

// Every caller holds mutex_, which also keeps two writers off the same temporary file. The text
// goes to a ".new" file first and is then renamed over the old one, so the store's own path is not
// truncated while the text is being written.
void GuestStores::save(const char* store, const nlohmann::json& value) {
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  const std::string path = directory_ + "/" + store + ".json";
  const std::string temporary = path + ".new";
  std::ofstream(temporary) << value.dump(2) << "\n";
  std::filesystem::rename(temporary, path, ignored);
}

std::optional<std::string> GuestStores::push(const std::string& bundleID, const std::string& payload) {
  const std::string selector = "sendPushNotificationForBundleID:jsonPayload:error:";
  // Refusals are journalled too, with the reason in place of "ok".
  auto refuse = [&](std::string why) {
    record_(selector, {bundleID, payload}, why);
    return why;
  };
  if (bundleID.empty()) return refuse("A bundle identifier is a non-empty text");
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object()) return refuse("A push payload is a JSON object");
  // Any JSON object is accepted. A payload of {} yields a notification with empty texts, and
  // {"aps":{"alert":"Hi"}} yields the body "Hi" with an empty title, because a plain string has no
  // title to look up.
  nlohmann::json aps = json.contains("aps") ? json["aps"] : nlohmann::json::object();
  nlohmann::json alert = aps.is_object() && aps.contains("alert") ? aps["alert"] : nlohmann::json();
  nlohmann::json notification = {
      {"bundleID", bundleID},
      {"identifier", vnp::fnd::UUID().UUIDString()},
      {"title", text(alert, "title")},
      {"subtitle", text(alert, "subtitle")},
      // A plain alert is its body.
      {"body", alert.is_string() ? alert.get<std::string>() : text(alert, "body")},
      {"threadIdentifier", text(aps, "thread-id")},
      {"date", now()},
  };
  {
    vnbase::MutexLock guard(mutex_);
    // The first push for an application creates a null entry here, which push_back turns into an
    // array.
    delivered_[bundleID].push_back(std::move(notification));
    save(kDeliveredStore, delivered_);
  }
  record_(selector, {bundleID, payload}, "ok");
  return std::nullopt;
}

GuestStores::Outcome GuestStores::notifications(const std::string& action, const std::string& bundleID) {
  if (bundleID.empty()) return {"A bundle identifier is a non-empty text", nullptr};
  vnbase::MutexLock guard(mutex_);
  if (action == "list") {
    // Checked before indexing, because operator[] on a missing key would insert a null entry into
    // the store.
    if (!settings_.contains(bundleID)) return {std::nullopt, {{"found", false}}};
    // A copy, so the "found" mark added next goes into the answer and not into the saved settings.
    nlohmann::json answer = settings_[bundleID];
    answer["found"] = true;
    return {std::nullopt, answer};
  }
  if (action == "approve" || action == "revoke") {
    const bool approve = action == "approve";
    settings_[bundleID] = {{"allowsNotifications", approve}, {"authorizationStatus", approve ? kAuthorized : kDenied}};
    save(kSettingsStore, settings_);
    return {std::nullopt, nlohmann::json::object()};
  }
  if (action == "delivered") {
    nlohmann::json list = delivered_.contains(bundleID) ? delivered_[bundleID] : nlohmann::json::array();
    return {std::nullopt, {{"notifications", list}}};
  }
  if (action == "clearDelivered") {
    // Counted before the erase. An application with nothing delivered answers 0, and erasing its
    // absent key is harmless.
    const std::size_t count = delivered_.contains(bundleID) ? delivered_[bundleID].size() : 0;
    delivered_.erase(bundleID);
    save(kDeliveredStore, delivered_);
    return {std::nullopt, {{"cleared", count}}};
  }
  return {"Unknown notifications action '" + control::excerpt(action) + "'", nullptr};
}

GuestStores::Outcome GuestStores::privacy(const std::string& action, const std::string& bundleID,
                                          const std::vector<std::string>& services) {
  if (bundleID.empty()) return {"A bundle identifier is a non-empty text", nullptr};
  if (action != "approve" && action != "revoke") {
    return {"Unknown privacy action '" + control::excerpt(action) + "'", nullptr};
  }
  // All services are checked before any is changed, so one unknown name refuses the whole request
  // and leaves the store as it was.
  for (const auto& service : services) {
    const auto& known = privacyServices();
    if (std::find(known.begin(), known.end(), service) == known.end()) {
      return {"Unknown privacy service '" + control::excerpt(service) + "'", nullptr};
    }
  }
  vnbase::MutexLock guard(mutex_);
  // Revoking stores false rather than removing the entry, unlike a device reset. An empty list
  // changes nothing and still succeeds.
  for (const auto& service : services) privacy_[service][bundleID] = action == "approve";
  save(kPrivacyStore, privacy_);
  return {std::nullopt, nlohmann::json::object()};
}

GuestStores::Outcome GuestStores::health(const std::string& action, const std::string& bundleID,
                                         const std::vector<std::string>& types) {
  if (bundleID.empty()) return {"A bundle identifier is a non-empty text", nullptr};
  if (action != "approve" && action != "revoke") {
    return {"Unknown health action '" + control::excerpt(action) + "'", nullptr};
  }
  // Unlike privacy, an unknown type does not refuse the request: approving StepCount's full
  // identifier together with "X" grants the first and reports "X" as unresolved.
  std::vector<std::string> resolved, unresolved;
  for (const auto& type : types.empty() ? healthTypes() : types) {
    const auto& known = healthTypes();
    (std::find(known.begin(), known.end(), type) == known.end() ? unresolved : resolved).push_back(type);
  }
  if (!resolved.empty()) {
    vnbase::MutexLock guard(mutex_);
    auto& granted = health_[bundleID];
    // A new application's entry starts as null and must become an array before it is searched.
    // Revoking from such an application leaves an empty array behind.
    if (!granted.is_array()) granted = nlohmann::json::array();
    for (const auto& type : resolved) {
      // Searched anew for each type, since adding or erasing invalidates the iterator. The search
      // also makes repeats harmless: approving a type twice stores it once.
      auto at = std::find(granted.begin(), granted.end(), type);
      if (action == "approve" && at == granted.end()) granted.push_back(type);
      if (action == "revoke" && at != granted.end()) granted.erase(at);
    }
    save(kHealthStore, health_);
  }
  return {std::nullopt, {{"resolved", resolved}, {"unresolved", unresolved}}};
}

// True means a reply has been sent, be it success or refusal; false leaves the message for another
// handler.
bool GuestStores::answerDeviceCall(const std::shared_ptr<vnp::xpc::Dictionary>& message,
                                   vnp::xpc::Connection& connection) {
  const auto command = message->getString(control::kCommandKey).value_or("");
  auto finish = [&](const std::optional<std::string>& refusal) {
    if (refusal) {
      connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, *refusal));
    } else {
      connection.send(vnp::xpc::Dictionary::createReply(message));
    }
  };
  const auto bundleID = message->getString(control::kBundleIDKey);
  if (command == control::kSendPushCommand) {
    const auto payload = message->getString(control::kPayloadKey);
    // A missing or wrongly typed argument is refused here without a journal entry, while an empty
    // bundle identifier reaches push, which journals its refusal.
    if (!bundleID || !payload) {
      finish("A push call needs a string \"bundleID\" and a string \"payload\"");
    } else {
      finish(push(*bundleID, *payload));
    }
    return true;
  }
  if (command != control::kSetPrivacyAccessCommand && command != control::kResetPrivacyAccessCommand) return false;
  const bool set = command == control::kSetPrivacyAccessCommand;
  const auto service = message->getString(control::kServiceKey);
  // A reset carries no grant, so false stands in to pass the shared check below; the value is not
  // used after that.
  const auto granted = set ? message->getBool(control::kGrantedKey) : std::optional<bool>(false);
  if (!service || !bundleID || !granted) {
    finish("A privacy call needs a string \"service\", a string \"bundleID\" and, to set, a bool \"granted\"");
    return true;
  }
  const std::string selector =
      set ? "setPrivacyAccessForService:bundleID:granted:error:" : "resetPrivacyAccessForService:bundleID:error:";
  std::vector<std::string> arguments{*service, *bundleID};
  // The journal shows the grant as "1" or "0", and a reset has two arguments instead of three.
  if (set) arguments.push_back(*granted ? "1" : "0");
  if (service->empty() || bundleID->empty()) {
    std::string why = "A privacy call needs a service and a bundle identifier";
    record_(selector, arguments, why);
    finish(why);
    return true;
  }
  {
    vnbase::MutexLock guard(mutex_);
    if (set) {
      privacy_[*service][*bundleID] = *granted;
    } else if (privacy_.contains(*service)) {
      // Removes the entry, so the application has no recorded decision for the service. The check
      // above keeps an unknown service from being created as null, on which erase would throw.
      privacy_[*service].erase(*bundleID);
    }
    save(kPrivacyStore, privacy_);
  }
  record_(selector, arguments, "ok");
  finish(std::nullopt);
  return true;
}

bool GuestStores::answerGuest(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  // A message without a command reads as an empty text, which matches nothing and is passed on.
  if (message->getString(control::kCommandKey).value_or("") != control::kGuestStoreCommand) return false;
  const auto store = message->getString(control::kStoreKey).value_or("");
  const auto action = message->getString(control::kActionKey).value_or("");
  const auto bundleID = message->getString(control::kBundleIDKey).value_or("");
  const auto names = stringsOf(message, control::kArgumentsKey);
  Outcome outcome;
  // Delivered notifications are no store of their own here; the guest reaches them through the
  // "delivered" and "clearDelivered" actions of this one.
  if (store == kSettingsStore) {
    outcome = notifications(action, bundleID);
  } else if (store == kPrivacyStore) {
    outcome = privacy(action, bundleID, names);
  } else if (store == kHealthStore) {
    outcome = health(action, bundleID, names);
  } else {
    outcome.refusal = "Unknown guest store '" + control::excerpt(store) + "'";
  }
  if (outcome.refusal) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, *outcome.refusal));
    return true;
  }
  auto reply = vnp::xpc::Dictionary::createReply(message);
  // The answer travels as JSON text inside one string, so the guest has to parse it.
  reply->set(control::kValueKey, vnp::xpc::String::create(outcome.answer.dump()));
  connection.send(reply);
  return true;
}

void GuestStores::registerCommands(TestControlService& testControl) {
  // The section captures this object, so it must outlive any dump the service makes. All four maps
  // are copied under one lock and therefore show the same moment.
  testControl.addDumpSection([this] {
    vnbase::MutexLock guard(mutex_);
    return nlohmann::json{
        {"guestStores",
         {{"notificationSettings", settings_}, {"delivered", delivered_}, {"privacy", privacy_}, {"health", health_}}}};
  });
}

}  // namespace vnsim::runtime
