// The closed set of things the host can ask the guest to do in one request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorBridgeProtocol/BridgeAXRequest.h"

namespace vn {

namespace bridge_command {

// Payload of DNS::set. An empty list is still a set action, distinct from clear, which has its own
// case.
struct Servers {
  std::vector<std::string> servers;
  bool operator==(const Servers&) const = default;
  // One field list serves both directions: S is deduced as const when a value is written and as
  // non-const when it is filled in by a reader, so the two forms cannot drift apart.
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("servers", self.servers);
  }
};

struct Key {
  std::string key;
  bool operator==(const Key&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("key", self.key);
  }
};

// Payload of DynamicStore::restore. It names the key again beside the bytes, so the request stands
// alone and doesn't depend on an earlier snapshot request.
struct Restore {
  std::string key;
  Bytes snapshot;
  bool operator==(const Restore&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("key", self.key);
    c.field("snapshot", self.snapshot);
  }
};

enum class ProxyKind { http, socks };

struct ProxySettings {
  std::string host;
  std::int32_t port = 0;
  ProxyKind kind = ProxyKind::http;
  bool operator==(const ProxySettings&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("host", self.host);
    c.field("kind", self.kind);
    c.field("port", self.port);
  }
};

struct BundleID {
  std::string bundleID;
  bool operator==(const BundleID&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("bundleID", self.bundleID);
  }
};

// Payload of Notifications::list. codingFields hands over the optional itself, not its text, so
// having no bundle ID stays distinct from having an empty one.
struct OptionalBundleID {
  std::optional<std::string> bundleID;
  bool operator==(const OptionalBundleID&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("bundleID", self.bundleID);
  }
};

struct HealthTypes {
  std::string bundleID;
  std::vector<std::string> typeIDs;
  bool operator==(const HealthTypes&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("bundleID", self.bundleID);
    c.field("typeIDs", self.typeIDs);
  }
};

// The alternatives, Case, jsonCases and the index given to make must keep one order. For example,
// set uses make<DNS, 1>, so index() is 1, kind() gives Case::set and the name at position 1 is
// "set". JSONEmpty occurs twice, so only the position tells list from clear.
struct DNS : JSONVariant<JSONEmpty, Servers, JSONEmpty> {
  enum class Case { list, set, clear };
  static constexpr std::array<JSONCase, 3> jsonCases{{{"list"}, {"set"}, {"clear"}}};
  static DNS list() { return make<DNS, 0>(); }
  static DNS set(std::vector<std::string> servers) { return make<DNS, 1>(Servers{std::move(servers)}); }
  static DNS clear() { return make<DNS, 2>(); }
  Case kind() const { return static_cast<Case>(index()); }
};

struct DynamicStore : JSONVariant<Key, Restore> {
  enum class Case { snapshot, restore };
  static constexpr std::array<JSONCase, 2> jsonCases{{{"snapshot"}, {"restore"}}};
  static DynamicStore snapshot(std::string key) { return make<DynamicStore, 0>(Key{std::move(key)}); }
  static DynamicStore restore(std::string key, Bytes snapshot) {
    return make<DynamicStore, 1>(Restore{std::move(key), std::move(snapshot)});
  }
  Case kind() const { return static_cast<Case>(index()); }
};

struct Proxy : JSONVariant<JSONEmpty, ProxySettings, JSONEmpty> {
  using Kind = ProxyKind;
  enum class Case { list, set, clear };
  static constexpr std::array<JSONCase, 3> jsonCases{{{"list"}, {"set"}, {"clear"}}};
  static Proxy list() { return make<Proxy, 0>(); }
  static Proxy set(std::string host, std::int32_t port, Kind kind) {
    // The braces follow the member order host, port, kind, not the order in which codingFields
    // visits the fields.
    return make<Proxy, 1>(ProxySettings{std::move(host), port, kind});
  }
  static Proxy clear() { return make<Proxy, 2>(); }
  Case kind() const { return static_cast<Case>(index()); }
};

// Four cases share the type BundleID, so the compiler cannot catch a wrong index: exchanging 1 and
// 2 in the factories would still build and would turn approve into revoke.
struct Notifications : JSONVariant<OptionalBundleID, BundleID, BundleID, BundleID, BundleID> {
  enum class Case { list, approve, revoke, delivered, clearDelivered };
  static constexpr std::array<JSONCase, 5> jsonCases{
      {{"list"}, {"approve"}, {"revoke"}, {"delivered"}, {"clearDelivered"}}};
  static Notifications list(std::optional<std::string> bundleID) {
    return make<Notifications, 0>(OptionalBundleID{std::move(bundleID)});
  }
  static Notifications approve(std::string bundleID) { return make<Notifications, 1>(BundleID{std::move(bundleID)}); }
  static Notifications revoke(std::string bundleID) { return make<Notifications, 2>(BundleID{std::move(bundleID)}); }
  static Notifications delivered(std::string bundleID) { return make<Notifications, 3>(BundleID{std::move(bundleID)}); }
  static Notifications clearDelivered(std::string bundleID) {
    return make<Notifications, 4>(BundleID{std::move(bundleID)});
  }
  Case kind() const { return static_cast<Case>(index()); }
};

// The case order differs from that of Notifications: clear is 1 here, and approve and revoke are 2
// and 3. Unlike there, list needs a bundle ID, and approve and revoke also name the types
// concerned.
struct Health : JSONVariant<BundleID, BundleID, HealthTypes, HealthTypes> {
  enum class Case { list, clear, approve, revoke };
  static constexpr std::array<JSONCase, 4> jsonCases{{{"list"}, {"clear"}, {"approve"}, {"revoke"}}};
  static Health list(std::string bundleID) { return make<Health, 0>(BundleID{std::move(bundleID)}); }
  static Health clear(std::string bundleID) { return make<Health, 1>(BundleID{std::move(bundleID)}); }
  static Health approve(std::string bundleID, std::vector<std::string> typeIDs) {
    return make<Health, 2>(HealthTypes{std::move(bundleID), std::move(typeIDs)});
  }
  static Health revoke(std::string bundleID, std::vector<std::string> typeIDs) {
    return make<Health, 3>(HealthTypes{std::move(bundleID), std::move(typeIDs)});
  }
  Case kind() const { return static_cast<Case>(index()); }
};

}  // namespace bridge_command

// Stands in vn, outside bridge_command, because a specialisation must be declared in a namespace
// enclosing its template. It must also come before the first use that would instantiate TextSet
// for ProxyKind.
template <>
struct TextSet<bridge_command::ProxyKind> {
  // Listed in enumerator order: http is 0 and has the text at 0, socks is 1 and has the text at 1.
  // A new kind needs its text at the matching position.
  static constexpr std::array<std::string_view, 2> texts{"http", "socks"};
};

struct BridgeCommand
    : JSONVariant<JSONEmpty, JSONEmpty, bridge_command::DNS, bridge_command::DynamicStore, bridge_command::Proxy,
                  bridge_command::Notifications, bridge_command::Health, BridgeAXRequest, JSONEmpty, JSONEmpty> {
  using DNS = bridge_command::DNS;
  using DynamicStore = bridge_command::DynamicStore;
  using Proxy = bridge_command::Proxy;
  using Notifications = bridge_command::Notifications;
  using Health = bridge_command::Health;

  // The position of a case is also the index used by its factory, by jsonCases and by the get
  // calls in mayRetry. A case inserted before dns would move dns from 2 to 3, and every later
  // index with it, so all of these must change together.
  enum class Case {
    clearContacts,
    clearPhotos,
    dns,
    dynamicStore,
    proxy,
    notifications,
    health,
    accessibility,
    ping,
    shutdown,
  };
  // The six cases that carry a request of their own add the key "action"; the four whose
  // alternative is JSONEmpty give just a name.
  static constexpr std::array<JSONCase, 10> jsonCases{{
      {"clearContacts"},
      {"clearPhotos"},
      {"dns", "action"},
      {"dynamicStore", "action"},
      {"proxy", "action"},
      {"notifications", "action"},
      {"health", "action"},
      {"accessibility", "action"},
      {"ping"},
      {"shutdown"},
  }};

  static BridgeCommand clearContacts() { return make<BridgeCommand, 0>(); }
  static BridgeCommand clearPhotos() { return make<BridgeCommand, 1>(); }
  static BridgeCommand dns(DNS action) { return make<BridgeCommand, 2>(std::move(action)); }
  static BridgeCommand dynamicStore(DynamicStore action) { return make<BridgeCommand, 3>(std::move(action)); }
  static BridgeCommand proxy(Proxy action) { return make<BridgeCommand, 4>(std::move(action)); }
  static BridgeCommand notifications(Notifications action) { return make<BridgeCommand, 5>(std::move(action)); }
  static BridgeCommand health(Health action) { return make<BridgeCommand, 6>(std::move(action)); }
  static BridgeCommand accessibility(BridgeAXRequest request) { return make<BridgeCommand, 7>(std::move(request)); }
  static BridgeCommand ping() { return make<BridgeCommand, 8>(); }
  static BridgeCommand shutdown() { return make<BridgeCommand, 9>(); }

  // The cast holds only while Case lists its members in the order of the alternatives above; ping,
  // for example, is the ninth of both, index 8.
  Case kind() const { return static_cast<Case>(index()); }

  // Whether the command may be sent once more after the exchange that carried it failed: reads
  // may, changes, change streams and quiescence waits may not.
  bool mayRetry() const;
};
// Pairs with VN_JSON_CODER(BridgeCommand) in BridgeCommand.cpp. It follows the complete type and
// the text set of ProxyKind, both of which the coder needs.
VN_JSON_EXTERN_CODER(BridgeCommand);

}  // namespace vn
