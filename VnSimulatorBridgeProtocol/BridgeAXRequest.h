// The accessibility requests the host sends the guest, and the small types inside them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorBridgeProtocol/BridgeAXWire.h"

namespace vn {

// The enumerators pair by position with the texts of the TextSet below. Reordering one list
// without the other would still compile and would put the wrong text on the wire.
enum class BridgeAXTraversal { viewHierarchy, semantic, singleFetch };

template <>
struct TextSet<BridgeAXTraversal> {
  static constexpr std::array<std::string_view, 3> texts{"view-hierarchy", "semantic", "single-fetch"};
};

// How the guest finds the frontmost application.
enum class BridgeAXFrontmostMethod { centerPoint, windowServer, runningBoard };

template <>
struct TextSet<BridgeAXFrontmostMethod> {
  // The third text is "runningboard" without a hyphen although the enumerator is runningBoard, so
  // the texts cannot be derived from the names by a rule.
  static constexpr std::array<std::string_view, 3> texts{"center-point", "window-server", "runningboard"};
};

// The accessibility runtime's requesting-client codes; the raw values skip 9.
enum class BridgeAXRequestingClient : std::uint32_t {
  noClient = 0,
  scripting = 1,
  xctest = 2,
  voiceOver = 3,
  assistiveTouch = 4,
  voiceControl = 5,
  sketchBoard = 6,
  inProcess = 7,
  typist = 8,
  // Numbering resumes at 10, so a member's position is not its raw value: fullKeyboardAccess
  // stands at position 9 and has the value 10.
  fullKeyboardAccess = 10,
  speakScreen = 11,
  audit = 12,
  axctl = 13,
  watchControl = 14,
  hoverText = 15,
  iPhoneMirroring = 16,
  switchControlScanner = 17,
};

const std::array<BridgeAXRequestingClient, 17>& allRequestingClients();
// A plain cast would accept 9 or 18, which no enumerator has; the optional result leaves room to
// refuse such input.
std::optional<BridgeAXRequestingClient> requestingClientFromRawValue(std::uint32_t raw);
bool deservesAutomation(BridgeAXRequestingClient client);

// The client identity under which the guest reads or hit-tests; written in JSON as its number.
enum class BridgeAXClientType : std::uint64_t {
  // The values are implicit, 0 to 11 by position, and JSON carries them as numbers. Inserting or
  // reordering a member therefore changes the meaning of numbers already in use; a new member
  // belongs at the end, together with a larger array size in allClientTypes().
  noClient,
  unidentified,
  application,
  xcodeHelper,
  xctest,
  scripter,
  systemEvents,
  voiceOver,
  switchControl,
  fullKeyboardAccess,
  voiceControl,
  accessibilityInspector,
};

const std::array<BridgeAXClientType, 12>& allClientTypes();
std::optional<BridgeAXClientType> clientTypeFromRawValue(std::uint64_t raw);
// The member's name, as in "voiceOver".
std::string_view name(BridgeAXClientType type);
// The member whose name equals the text exactly, or absent.
std::optional<BridgeAXClientType> clientTypeNamed(std::string_view text);
// The two enumerations number their members differently, so a cast between them would be wrong:
// voiceOver is 7 in BridgeAXClientType and 3 in BridgeAXRequestingClient.
BridgeAXRequestingClient requestingClient(BridgeAXClientType type);
bool deservesAutomation(BridgeAXClientType type);

// This specialization must be declared before code that encodes or decodes the type, otherwise the
// primary template would be chosen in its place.
template <>
struct JSONCoding<BridgeAXClientType> {
  static void encode(JSONValue& out, const BridgeAXClientType& value, const JSONCodingPath& path);
  static void decode(const JSONValue& json, const JSONCodingPath& path, BridgeAXClientType& out);
};

// How a tree is read. The two defaults are constants for callers; JSON requires both limits.
struct BridgeAXReadOptions {
  static constexpr std::int64_t defaultMaxDepth = 100;
  static constexpr std::int64_t defaultMaxNodes = 5000;

  // Both limits start at 0, not at the default constants, so a caller who builds options by hand
  // has to set them.
  std::int64_t maxDepth = 0;
  std::int64_t maxNodes = 0;
  // An absent list and an empty list are different values here and compare unequal.
  std::optional<std::vector<std::string>> attributes;
  bool explainUnreachable = false;
  BridgeAXTraversal traversal = BridgeAXTraversal::viewHierarchy;
  // Three states: absent gives no instruction, which is not the same as an explicit false.
  std::optional<bool> automationMode;
  BridgeAXClientType clientType = BridgeAXClientType::noClient;

  bool operator==(const BridgeAXReadOptions&) const = default;

  // S is deduced, so this one list of fields accepts both a const value and a mutable one. A new
  // member has to be added here by hand: operator== picks it up by itself, but the coder sees just
  // the fields named in this list.
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("maxDepth", self.maxDepth);
    c.field("maxNodes", self.maxNodes);
    c.field("attributes", self.attributes);
    c.field("explainUnreachable", self.explainUnreachable);
    c.field("traversal", self.traversal);
    c.field("automationMode", self.automationMode);
    c.field("clientType", self.clientType);
  }
};

// A condition on one attribute of the target that the guest checks before it writes.
struct BridgeAXWriteAssertion {
  BridgeAXWire::Node key = BridgeAXWire::Node::elementType;
  // Held as text whatever attribute the key names, so a condition on a flag or a number also has
  // to be given as a string.
  std::string value;

  bool operator==(const BridgeAXWriteAssertion&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("key", self.key);
    c.field("value", self.value);
  }
};

// A single change to one element: kind says what to do and carries its operand, and the remaining
// fields describe the target and the conditions.
struct BridgeAXWriteRequest {
  struct Kind : JSONVariant<BridgeAXWire::Action, std::string> {
    // The order must match both the variant's alternatives and jsonCases, because kind() casts the
    // alternative's index: setValue() builds alternative 1, and 1 is Case::setValue.
    enum class Case { perform, setValue };
    static constexpr std::array<JSONCase, 2> jsonCases{{{"perform", "action"}, {"setValue", "value"}}};

    static Kind perform(BridgeAXWire::Action action) { return make<Kind, 0>(action); }
    static Kind setValue(std::string value) { return make<Kind, 1>(std::move(value)); }
    Case kind() const { return static_cast<Case>(index()); }
  };

  // A default-constructed request is already a complete press at 0, 0, so forgetting to set the
  // kind is not caught by the type.
  Kind kind = Kind::perform(BridgeAXWire::Action::press);
  double x = 0;
  double y = 0;
  std::optional<std::int32_t> pid;
  std::optional<BridgeAXWriteAssertion> assertion;
  std::optional<std::uint32_t> displayID;
  std::optional<std::vector<std::string>> attributes;

  // Verb has separate members for perform and setValue, so the result depends on the kind and not
  // on the request type alone.
  BridgeAXWire::Verb verb() const;
  // Setting a value twice leaves the same state; performing an action twice does not.
  bool isIdempotent() const { return kind.kind() == Kind::Case::setValue; }

  bool operator==(const BridgeAXWriteRequest&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("kind", self.kind);
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("pid", self.pid);
    c.field("assertion", self.assertion);
    c.field("displayID", self.displayID);
    c.field("attributes", self.attributes);
  }
};

namespace bridge_ax_request {

// The pid is a plain number and so is required, unlike in HitTest and Quiescence, where it may be
// absent.
struct Read {
  std::int32_t pid = 0;
  BridgeAXReadOptions options;
  std::optional<std::uint32_t> displayID;

  bool operator==(const Read&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("pid", self.pid);
    c.field("options", self.options);
    c.field("displayID", self.displayID);
  }
};

// There is no pid here: the application is not known to the caller, and method says how the guest
// finds it.
struct ReadFrontmost {
  double x = 0;
  double y = 0;
  BridgeAXFrontmostMethod method = BridgeAXFrontmostMethod::centerPoint;
  BridgeAXReadOptions options;
  std::optional<std::uint32_t> displayID;

  bool operator==(const ReadFrontmost&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("method", self.method);
    c.field("options", self.options);
    c.field("displayID", self.displayID);
  }
};

// A hit test carries its own attributes and client type instead of BridgeAXReadOptions, so it has
// no depth limit, node limit or traversal.
struct HitTest {
  double x = 0;
  double y = 0;
  std::optional<std::vector<std::string>> attributes;
  BridgeAXClientType clientType = BridgeAXClientType::noClient;
  std::optional<std::uint32_t> displayID;
  std::optional<std::int32_t> pid;

  bool operator==(const HitTest&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("attributes", self.attributes);
    c.field("clientType", self.clientType);
    c.field("displayID", self.displayID);
    c.field("pid", self.pid);
  }
};

// The setting is free text, not an enumeration, so an unknown name is not refused by this type.
struct DeviceSettingWrite {
  std::string setting;
  bool enabled = false;

  bool operator==(const DeviceSettingWrite&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("setting", self.setting);
    c.field("enabled", self.enabled);
  }
};

struct Quiescence {
  std::optional<std::int32_t> pid;
  // Both times are in milliseconds and stay absent when not given; the default constants in
  // BridgeAXWire::Quiescence are not filled in here.
  std::optional<std::int64_t> busyThresholdMs;
  std::optional<std::int64_t> quietWindowMs;
  std::optional<std::uint32_t> displayID;
  BridgeAXFrontmostMethod method = BridgeAXFrontmostMethod::centerPoint;
  double x = 0;
  double y = 0;

  bool operator==(const Quiescence&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("pid", self.pid);
    c.field("busyThresholdMs", self.busyThresholdMs);
    c.field("quietWindowMs", self.quietWindowMs);
    c.field("displayID", self.displayID);
    c.field("method", self.method);
    c.field("x", self.x);
    c.field("y", self.y);
  }
};

}  // namespace bridge_ax_request

// A declaration is enough for the return type of command(); code that calls or defines command()
// needs the complete type.
struct BridgeCommand;

// A closed choice of nine requests. std::string occurs twice among the alternatives, for reading a
// setting and for watching one, so the type of the payload does not identify the request; the
// index does, and the factories below fix it by number.
class BridgeAXRequest
    : public JSONVariant<bridge_ax_request::Read, bridge_ax_request::ReadFrontmost, bridge_ax_request::HitTest,
                         BridgeAXWriteRequest, std::string, bridge_ax_request::DeviceSettingWrite, std::string,
                         bridge_ax_request::Quiescence, JSONEmpty> {
 public:
  using Read = bridge_ax_request::Read;
  using ReadFrontmost = bridge_ax_request::ReadFrontmost;
  using HitTest = bridge_ax_request::HitTest;
  using DeviceSettingWrite = bridge_ax_request::DeviceSettingWrite;
  using Quiescence = bridge_ax_request::Quiescence;

  // The order of these members, of the alternatives above, of jsonCases and of the indexes in the
  // factories must agree. A new request goes into all four places; a mismatch between the two
  // string alternatives would compile without complaint.
  enum class Case {
    read,
    readFrontmost,
    hitTest,
    write,
    deviceSettingRead,
    deviceSettingWrite,
    deviceSettingChanges,
    quiescence,
    displays,
  };
  // The first text names the case. A second text names the payload, as "setting" does for the bare
  // string of deviceSettingRead; cases without one have a struct with named fields or, for
  // displays, no payload.
  static constexpr std::array<JSONCase, 9> jsonCases{{
      {"read"},
      {"readFrontmost"},
      {"hitTest"},
      {"write", "request"},
      {"deviceSettingRead", "setting"},
      {"deviceSettingWrite"},
      {"deviceSettingChanges", "setting"},
      {"quiescence"},
      {"displays"},
  }};

  static BridgeAXRequest read(Read payload) { return make<BridgeAXRequest, 0>(std::move(payload)); }
  static BridgeAXRequest readFrontmost(ReadFrontmost payload) { return make<BridgeAXRequest, 1>(std::move(payload)); }
  static BridgeAXRequest hitTest(HitTest payload) { return make<BridgeAXRequest, 2>(std::move(payload)); }
  static BridgeAXRequest write(BridgeAXWriteRequest request) { return make<BridgeAXRequest, 3>(std::move(request)); }
  static BridgeAXRequest deviceSettingRead(std::string setting) { return make<BridgeAXRequest, 4>(std::move(setting)); }
  // Takes the two values separately and packs them into the payload struct, so callers need not
  // name DeviceSettingWrite.
  static BridgeAXRequest deviceSettingWrite(std::string setting, bool enabled) {
    return make<BridgeAXRequest, 5>(DeviceSettingWrite{std::move(setting), enabled});
  }
  static BridgeAXRequest deviceSettingChanges(std::string setting) {
    return make<BridgeAXRequest, 6>(std::move(setting));
  }
  static BridgeAXRequest quiescence(Quiescence payload) { return make<BridgeAXRequest, 7>(std::move(payload)); }
  static BridgeAXRequest displays() { return make<BridgeAXRequest, 8>(); }

  // The cast holds only while Case and the alternatives share one order: index 5 is
  // deviceSettingWrite in both.
  Case kind() const { return static_cast<Case>(index()); }

  // There are nine cases and nine verbs, but they do not pair by position: read is case 0 while
  // verb 0 is displays, and the single case write stands against the two verbs perform and
  // setValue. Casting kind() to a verb would therefore be wrong.
  BridgeAXWire::Verb verb() const;
  // Reads may be sent again after a failed exchange; writes, change streams and quiescence waits not.
  bool mayRetry() const;

  // The request wrapped as a guest command.
  BridgeCommand command() const;
  // The one-shot command line for this request sent alone, under a fresh UUID; fails when the
  // request cannot be written (a non-finite coordinate).
  std::vector<std::string> arguments() const;
};
VN_JSON_EXTERN_CODER(BridgeAXRequest);

}  // namespace vn
