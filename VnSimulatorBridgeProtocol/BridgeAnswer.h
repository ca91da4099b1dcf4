// The guest's typed answers: accessibility, notification settings, delivered notifications,
// health-data grants, network configuration and dynamic-store snapshots.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorBridgeProtocol/BridgeAXAnswer.h"
#include "vnp/cf/Value.h"

namespace vn {

// A flat form of the settings for JSON. The nested group and settings() give callers the same data
// with the required parts no longer optional.
struct BridgeNotificationSettings {
  // The settings as one group, to build and to read the value; never encoded.
  struct Settings {
    bool allowsNotifications = false;
    // Kept as the number received, so a status this code does not know still passes through.
    std::uint64_t authorizationStatus = 0;
    std::optional<bool> showsInNotificationCenter;
    std::optional<bool> showsInLockScreen;

    bool operator==(const Settings&) const = default;
  };

  std::string bundleID;
  // Separates "no settings for this bundle" from settings that are present but incomplete;
  // settings() returns nothing in both cases.
  bool found = false;
  std::optional<bool> allowsNotifications;
  std::optional<std::uint64_t> authorizationStatus;
  std::optional<bool> showsInNotificationCenter;
  std::optional<bool> showsInLockScreen;

  BridgeNotificationSettings() = default;
  // `found` is true exactly when settings are given.
  BridgeNotificationSettings(std::string bundleID, std::optional<Settings> settings);

  // Present only when found and both required settings are present.
  std::optional<Settings> settings() const;

  bool operator==(const BridgeNotificationSettings&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("bundleID", self.bundleID);
    c.field("found", self.found);
    c.field("allowsNotifications", self.allowsNotifications);
    c.field("authorizationStatus", self.authorizationStatus);
    c.field("showsInNotificationCenter", self.showsInNotificationCenter);
    c.field("showsInLockScreen", self.showsInLockScreen);
  }
};
VN_JSON_EXTERN_CODER(BridgeNotificationSettings);

struct BridgeDeliveredNotification {
  std::string bundleID;
  std::string identifier;
  std::string title;
  std::string subtitle;
  std::string body;
  std::string threadIdentifier;
  // The one optional member: the texts are plain strings and so cannot express absence, just
  // emptiness.
  std::optional<double> date;

  bool operator==(const BridgeDeliveredNotification&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("bundleID", self.bundleID);
    c.field("identifier", self.identifier);
    c.field("title", self.title);
    c.field("subtitle", self.subtitle);
    c.field("body", self.body);
    c.field("threadIdentifier", self.threadIdentifier);
    c.field("date", self.date);
  }
};

// Each part may be absent on its own, so a missing permission flag is not the same as a refused
// one.
struct BridgeHealthRecord {
  std::optional<std::string> identifier;
  std::optional<bool> sharingAuthorizationAllowed;
  std::optional<bool> readingAuthorizationAllowed;

  bool operator==(const BridgeHealthRecord&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("identifier", self.identifier);
    c.field("sharingAuthorizationAllowed", self.sharingAuthorizationAllowed);
    c.field("readingAuthorizationAllowed", self.readingAuthorizationAllowed);
  }
};

// The outcome of one health-data command. An absent list and an empty list are different values.
struct BridgeHealthAnswer {
  // The full set, used in the answer; WriteAction below is the part of it that changes grants, and
  // its two members share their texts with these.
  enum class Action { approve, revoke, clear, list };
  enum class WriteAction { approve, revoke };
  // Has a single member, so absence of the optional field stands for the ordinary case in which no
  // timeout was recorded.
  enum class CompletionStatus { timedOut };

  // Both messages are fixed texts that the matching factories copy into error, so a comparison
  // against the constant identifies the outcome.
  static constexpr std::string_view nothingResolvedError = "no resolvable HK types in request";
  static constexpr std::string_view noAuthorizationSpellingError =
      "HKAuthorizationStore declares no known setAuthorizationStatuses: spelling";

  // A default value already claims to be a list answer; the factories overwrite this, and code
  // that fills the struct by hand has to do so too.
  Action action = Action::list;
  std::string bundleID;
  // Starts as false, which the two early-failure factories and timedOut() rely on: they never set
  // it.
  bool ok = false;
  // Separate from seedError and setError: write() fills those two and leaves this one absent,
  // while the other factories use this one.
  std::optional<std::string> error;
  std::optional<CompletionStatus> completionStatus;
  // Absent when the outcome says nothing about types, as after clear(), list() or timedOut(); an
  // empty list says that none fell into this group.
  std::optional<std::vector<std::string>> resolvedTypes;
  std::optional<std::vector<std::string>> unresolvedTypes;
  std::optional<std::string> seedError;
  std::optional<std::string> setError;
  // Set by list() alone, and even there it may be absent, so check it before iterating.
  std::optional<std::vector<BridgeHealthRecord>> records;

  static BridgeHealthAnswer write(WriteAction action, std::string bundleID, bool ok,
                                  std::vector<std::string> resolvedTypes, std::vector<std::string> unresolvedTypes,
                                  std::optional<std::string> seedError, std::optional<std::string> setError);
  // For a request in which no type could be resolved: just the unresolved list is reported.
  static BridgeHealthAnswer nothingResolved(WriteAction action, std::string bundleID,
                                            std::vector<std::string> unresolvedTypes);
  static BridgeHealthAnswer noAuthorizationSpelling(WriteAction action, std::string bundleID,
                                                    std::vector<std::string> resolvedTypes,
                                                    std::vector<std::string> unresolvedTypes);
  static BridgeHealthAnswer clear(std::string bundleID, bool ok, std::optional<std::string> error);
  static BridgeHealthAnswer list(std::string bundleID, bool ok, std::optional<std::string> error,
                                 std::optional<std::vector<BridgeHealthRecord>> records);
  // Takes the full Action, unlike the write factories, because clearing and listing can time out
  // as well.
  static BridgeHealthAnswer timedOut(Action action, std::string bundleID, std::string error);

  bool operator==(const BridgeHealthAnswer&) const = default;

  // The names given here are the JSON keys. Renaming a member leaves them alone, but changing a
  // text breaks the exchange with the other side.
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("action", self.action);
    c.field("bundleID", self.bundleID);
    c.field("ok", self.ok);
    c.field("error", self.error);
    c.field("completionStatus", self.completionStatus);
    c.field("resolvedTypes", self.resolvedTypes);
    c.field("unresolvedTypes", self.unresolvedTypes);
    c.field("seedError", self.seedError);
    c.field("setError", self.setError);
    c.field("records", self.records);
  }
};
VN_JSON_EXTERN_CODER(BridgeHealthAnswer);

// Stands after the struct because the nested enumeration has to be declared before it can be named
// here.
template <>
struct TextSet<BridgeHealthAnswer::Action> {
  static constexpr std::array<std::string_view, 4> texts{"approve", "revoke", "clear", "list"};
};

template <>
struct TextSet<BridgeHealthAnswer::WriteAction> {
  static constexpr std::array<std::string_view, 2> texts{"approve", "revoke"};
};

template <>
struct TextSet<BridgeHealthAnswer::CompletionStatus> {
  // Written in camel case as "timedOut", unlike the underscored error kinds of the accessibility
  // protocol.
  static constexpr std::array<std::string_view, 1> texts{"timedOut"};
};

// A network configuration as the guest read it: a binary property list (version 1.0). Equality
// compares the bytes and never parses them.
struct BridgeNetworkConfiguration {
  // Two lists with equal contents but different encodings compare unequal, since these bytes are
  // what equality looks at.
  Bytes propertyList;

  // Fails with BridgeProtocolError::invalidJSONValue when the value has no JSON form (bytes,
  // dates, non-finite numbers), and with the serializer's error when it cannot be a property list.
  static BridgeNetworkConfiguration fromValue(const vnp::cf::Value& value);

  // The property list itself as one line of JSON (sorted keys, fragments allowed).
  std::string jsonLine() const;

  bool operator==(const BridgeNetworkConfiguration&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("propertyList", self.propertyList);
  }
};

// Holds exactly one of six payloads. The position of an alternative is part of its meaning: the
// factories, kind(), jsonCases and the check for alternative 4 in jsonLine() all depend on it, so
// a new kind of answer belongs at the end.
struct BridgeAnswer : JSONVariant<BridgeAXAnswer, BridgeNotificationSettings, BridgeDeliveredNotification,
                                  BridgeHealthAnswer, BridgeNetworkConfiguration, Bytes> {
  enum class Case {
    accessibility,
    notificationSettings,
    deliveredNotification,
    health,
    networkConfiguration,
    dynamicStoreSnapshot,
  };
  // Two cases share the payload name "answer", so it is the first text that tells accessibility
  // from health.
  static constexpr std::array<JSONCase, 6> jsonCases{{
      {"accessibility", "answer"},
      {"notificationSettings", "settings"},
      {"deliveredNotification", "notification"},
      {"health", "answer"},
      {"networkConfiguration", "configuration"},
      {"dynamicStoreSnapshot", "propertyList"},
  }};

  static BridgeAnswer accessibility(BridgeAXAnswer v) { return make<BridgeAnswer, 0>(std::move(v)); }
  static BridgeAnswer notificationSettings(BridgeNotificationSettings v) { return make<BridgeAnswer, 1>(std::move(v)); }
  static BridgeAnswer deliveredNotification(BridgeDeliveredNotification v) {
    return make<BridgeAnswer, 2>(std::move(v));
  }
  static BridgeAnswer health(BridgeHealthAnswer v) { return make<BridgeAnswer, 3>(std::move(v)); }
  static BridgeAnswer networkConfiguration(BridgeNetworkConfiguration v) { return make<BridgeAnswer, 4>(std::move(v)); }
  // Takes the property list as bare bytes, without a wrapper struct, so jsonLine() does not turn
  // its contents into JSON as it does for a network configuration.
  static BridgeAnswer dynamicStoreSnapshot(Bytes v) { return make<BridgeAnswer, 5>(std::move(v)); }

  Case kind() const { return static_cast<Case>(index()); }

  // The payload alone as one line of JSON, without a line end.
  std::string jsonLine() const;
};
VN_JSON_EXTERN_CODER(BridgeAnswer);

}  // namespace vn
