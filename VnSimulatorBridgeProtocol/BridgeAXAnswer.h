// The guest's answers to accessibility requests, and the success-or-failure wrapper for one value.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorBridgeProtocol/BridgeAXDisplayInventory.h"
#include "VnSimulatorBridgeProtocol/BridgeAXModal.h"
#include "VnSimulatorBridgeProtocol/BridgeAXNode.h"
#include "VnSimulatorBridgeProtocol/BridgeAXRequest.h"
#include "VnSimulatorBridgeProtocol/BridgeAXWire.h"

namespace vn {

// The members are named apart from their JSON texts: the TextSet below pairs them by position, so
// an enumerator and its text must be added at the same place.
enum class BridgeAXFailureCodingKeys { message, kind, pid, axError, timeoutSeconds, outstanding, effect };

template <>
struct TextSet<BridgeAXFailureCodingKeys> {
  // Position decides the text: message is coded as "error", kind as "error_kind" and axError as
  // "ax_error".
  static constexpr std::array<std::string_view, 7> texts{"error",           "error_kind",  "pid",   "ax_error",
                                                         "timeout_seconds", "outstanding", "effect"};
};

// What went wrong, as far as the guest could tell; every field may be absent.
struct BridgeAXFailure {
  using CodingKeys = BridgeAXFailureCodingKeys;

  std::optional<std::string> message;
  std::optional<BridgeAXWire::ErrorKind> kind;
  std::optional<std::int32_t> pid;
  std::optional<std::int32_t> axError;
  std::optional<double> timeoutSeconds;
  std::optional<bool> outstanding;
  std::optional<BridgeAXWire::Effect> effect;

  // Compares field by field, so an absent field differs from one that is present with a zero or
  // false value.
  bool operator==(const BridgeAXFailure&) const = default;

  // One list serves both directions: self is const when encoding and writable when decoding. A
  // member left out here still counts in operator== but is neither written nor read.
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field(rawValue(CodingKeys::message), self.message);
    c.field(rawValue(CodingKeys::kind), self.kind);
    c.field(rawValue(CodingKeys::pid), self.pid);
    c.field(rawValue(CodingKeys::axError), self.axError);
    c.field(rawValue(CodingKeys::timeoutSeconds), self.timeoutSeconds);
    c.field(rawValue(CodingKeys::outstanding), self.outstanding);
    c.field(rawValue(CodingKeys::effect), self.effect);
  }
};

// Holds either a T or a BridgeAXFailure. The alternatives are told apart by index, 0 for the value
// and 1 for the failure, and Case, jsonCases and the factories all rely on that order.
template <class T>
struct BridgeAXOutcome : JSONVariant<T, BridgeAXFailure> {
  enum class Case { success, failure };
  // The first text names the case and the second its payload: "success" goes with "value",
  // "failure" with "reason".
  static constexpr std::array<JSONCase, 2> jsonCases{{{"success", "value"}, {"failure", "reason"}}};

  static BridgeAXOutcome success(T value) {
    // The base class depends on T, so make has to be qualified and marked as a template for the
    // compiler to find and parse it.
    return JSONVariant<T, BridgeAXFailure>::template make<BridgeAXOutcome, 0>(std::move(value));
  }
  static BridgeAXOutcome failure(BridgeAXFailure reason) {
    return JSONVariant<T, BridgeAXFailure>::template make<BridgeAXOutcome, 1>(std::move(reason));
  }
  // The cast holds only while the enumerators keep the order of the alternatives. Because the base
  // depends on T, index() is reached through this.
  Case kind() const { return static_cast<Case>(this->index()); }
};

struct BridgeAXAutomationState {
  bool enabled = false;
  bool asserted = false;

  bool operator==(const BridgeAXAutomationState&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field(rawValue(BridgeAXWire::Automation::enabled), self.enabled);
    c.field(rawValue(BridgeAXWire::Automation::asserted), self.asserted);
  }
};

enum class BridgeAXGuestPhasesCodingKeys { traverseMilliseconds, machRoundTrips };

template <>
struct TextSet<BridgeAXGuestPhasesCodingKeys> {
  // In the order of the enumerators: traverseMilliseconds is "traverse_ms", machRoundTrips is
  // "mach_round_trips".
  static constexpr std::array<std::string_view, 2> texts{"traverse_ms", "mach_round_trips"};
};

// Both measurements are optional, so one that was not taken stays distinct from a measured zero.
struct BridgeAXGuestPhases {
  using CodingKeys = BridgeAXGuestPhasesCodingKeys;

  std::optional<double> traverseMilliseconds;
  std::optional<std::int64_t> machRoundTrips;

  bool operator==(const BridgeAXGuestPhases&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field(rawValue(CodingKeys::traverseMilliseconds), self.traverseMilliseconds);
    c.field(rawValue(CodingKeys::machRoundTrips), self.machRoundTrips);
  }
};

// The tree, its process and the truncation flag are plain members with defaults; the other four
// are optional and can each be absent independently.
struct BridgeAXTreeResponse {
  // The root owns its descendants through nested vectors, so copying a response copies the whole
  // tree. Pass it on with std::move where it is no longer needed.
  BridgeAXNode tree;
  std::int32_t pid = 0;
  bool truncated = false;
  std::optional<BridgeAXAutomationState> automation;
  std::optional<BridgeAXGuestPhases> phases;
  std::optional<BridgeAXFrontmostMethod> method;
  std::optional<BridgeAXModal> modal;

  // Compares the entire tree, so the cost grows with the number of nodes.
  bool operator==(const BridgeAXTreeResponse&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    using BridgeAXWire::Envelope;
    c.field(rawValue(Envelope::tree), self.tree);
    c.field(rawValue(Envelope::pid), self.pid);
    c.field(rawValue(Envelope::truncated), self.truncated);
    c.field(rawValue(Envelope::automation), self.automation);
    c.field(rawValue(Envelope::phases), self.phases);
    c.field(rawValue(Envelope::method), self.method);
    c.field(rawValue(Envelope::modal), self.modal);
  }
};

// The payload of answers that name only a process.
struct BridgeAXProcess {
  std::int32_t pid = 0;

  bool operator==(const BridgeAXProcess&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    // This key is shared by four payloads: a written value and the three quiescence events that
    // carry only a process.
    c.field("pid", self.pid);
  }
};

struct BridgeAXHitTestElement {
  BridgeAXNode node;
  std::int32_t pid = 0;

  bool operator==(const BridgeAXHitTestElement&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    // The member is called node but its key is "tree", the name the JSON form depends on.
    c.field("tree", self.node);
    c.field("pid", self.pid);
  }
};

// Either the element that was hit with its process, or empty. Empty is an answer and not a
// failure: wrapped in BridgeAXAnswer::hitTest, it still makes succeeded() return true.
struct BridgeAXHitTestResponse : JSONVariant<BridgeAXHitTestElement, JSONEmpty> {
  enum class Case { element, empty };
  static constexpr std::array<JSONCase, 2> jsonCases{{{"element"}, {"empty"}}};

  static BridgeAXHitTestResponse element(BridgeAXNode node, std::int32_t pid) {
    // The node is moved into the payload, so a caller that also moves its argument avoids copying
    // the subtree.
    return make<BridgeAXHitTestResponse, 0>(BridgeAXHitTestElement{std::move(node), pid});
  }
  static BridgeAXHitTestResponse empty() { return make<BridgeAXHitTestResponse, 1>(); }
  Case kind() const { return static_cast<Case>(index()); }
};

// Follows the same pattern as the hit test response: index 0 carries the process written to, index
// 1 carries nothing, and both count as success in a BridgeAXAnswer.
struct BridgeAXWriteResponse : JSONVariant<BridgeAXProcess, JSONEmpty> {
  enum class Case { written, empty };
  static constexpr std::array<JSONCase, 2> jsonCases{{{"written"}, {"empty"}}};

  static BridgeAXWriteResponse written(std::int32_t pid) {
    return make<BridgeAXWriteResponse, 0>(BridgeAXProcess{pid});
  }
  static BridgeAXWriteResponse empty() { return make<BridgeAXWriteResponse, 1>(); }
  Case kind() const { return static_cast<Case>(index()); }
};

struct BridgeAXSettingResponse {
  bool enabled = false;

  bool operator==(const BridgeAXSettingResponse&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("enabled", self.enabled);
  }
};

// One setting's state with the states of others; one other setting's failure does not fail it.
struct BridgeAXSettingSnapshot {
  std::string setting;
  // Three states: on, off and absent. Test for presence before reading it, since absent is not the
  // same as false.
  std::optional<bool> enabled;
  std::map<std::string, BridgeAXOutcome<BridgeAXSettingResponse>> otherSettings;

  bool operator==(const BridgeAXSettingSnapshot&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("setting", self.setting);
    c.field("enabled", self.enabled);
    c.field("otherSettings", self.otherSettings);
  }
};

struct BridgeAXQuiescenceState {
  // A default-built state is busy while busySignals is empty, so an empty list must not be taken
  // to mean that the state is something other than busy.
  BridgeAXWire::Quiescence::State state = BridgeAXWire::Quiescence::State::busy;
  std::vector<BridgeAXWire::Quiescence::Signal> busySignals;
  std::int32_t pid = 0;

  bool operator==(const BridgeAXQuiescenceState&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("state", self.state);
    c.field("busySignals", self.busySignals);
    c.field("pid", self.pid);
  }
};

// Three of the four alternatives have the same payload type, BridgeAXProcess, so the type cannot
// tell them apart. Use kind() or the index to learn which event it is.
struct BridgeAXQuiescenceEvent
    : JSONVariant<BridgeAXQuiescenceState, BridgeAXProcess, BridgeAXProcess, BridgeAXProcess> {
  enum class Case { state, touchesCompleted, targetChanged, targetExited };
  // Names by position, matching Case and the indices passed to make below.
  static constexpr std::array<JSONCase, 4> jsonCases{
      {{"state"}, {"touchesCompleted"}, {"targetChanged"}, {"targetExited"}}};

  static BridgeAXQuiescenceEvent state(BridgeAXWire::Quiescence::State state,
                                       std::vector<BridgeAXWire::Quiescence::Signal> busySignals, std::int32_t pid) {
    return make<BridgeAXQuiescenceEvent, 0>(BridgeAXQuiescenceState{state, std::move(busySignals), pid});
  }
  static BridgeAXQuiescenceEvent touchesCompleted(std::int32_t pid) {
    // Indices 1, 2 and 3 all accept a BridgeAXProcess, so a wrong index here or in the next two
    // factories would compile and report a different event.
    return make<BridgeAXQuiescenceEvent, 1>(BridgeAXProcess{pid});
  }
  static BridgeAXQuiescenceEvent targetChanged(std::int32_t pid) {
    return make<BridgeAXQuiescenceEvent, 2>(BridgeAXProcess{pid});
  }
  static BridgeAXQuiescenceEvent targetExited(std::int32_t pid) {
    return make<BridgeAXQuiescenceEvent, 3>(BridgeAXProcess{pid});
  }
  Case kind() const { return static_cast<Case>(index()); }
};

// The top-level answer. The order of the alternatives is repeated in Case, in jsonCases and in the
// indices of the factories; a new kind of answer has to take the same position in all four places.
struct BridgeAXAnswer
    : JSONVariant<BridgeAXTreeResponse, BridgeAXHitTestResponse, BridgeAXWriteResponse, BridgeAXSettingResponse,
                  BridgeAXDisplayInventory, BridgeAXSettingSnapshot, BridgeAXQuiescenceEvent, BridgeAXFailure> {
  enum class Case { tree, hitTest, write, setting, displays, settingSnapshot, quiescence, failure };
  // The first four cases use the same payload name, "response", so the case name is what separates
  // a tree from a hit test, a write or a setting.
  static constexpr std::array<JSONCase, 8> jsonCases{{
      {"tree", "response"},
      {"hitTest", "response"},
      {"write", "response"},
      {"setting", "response"},
      {"displays", "inventory"},
      {"settingSnapshot", "snapshot"},
      {"quiescence", "event"},
      {"failure", "reason"},
  }};

  static BridgeAXAnswer tree(BridgeAXTreeResponse v) { return make<BridgeAXAnswer, 0>(std::move(v)); }
  static BridgeAXAnswer hitTest(BridgeAXHitTestResponse v) { return make<BridgeAXAnswer, 1>(std::move(v)); }
  static BridgeAXAnswer write(BridgeAXWriteResponse v) { return make<BridgeAXAnswer, 2>(std::move(v)); }
  // Passed without std::move because the payload is a single bool, for which a move is a copy.
  static BridgeAXAnswer setting(BridgeAXSettingResponse v) { return make<BridgeAXAnswer, 3>(v); }
  static BridgeAXAnswer displays(BridgeAXDisplayInventory v) { return make<BridgeAXAnswer, 4>(std::move(v)); }
  static BridgeAXAnswer settingSnapshot(BridgeAXSettingSnapshot v) { return make<BridgeAXAnswer, 5>(std::move(v)); }
  static BridgeAXAnswer quiescence(BridgeAXQuiescenceEvent v) { return make<BridgeAXAnswer, 6>(std::move(v)); }
  static BridgeAXAnswer failure(BridgeAXFailure v) { return make<BridgeAXAnswer, 7>(std::move(v)); }

  Case kind() const { return static_cast<Case>(index()); }
  // Looks at the outermost case only. A settingSnapshot whose otherSettings hold failures, or a
  // quiescence answer with targetExited, still counts as succeeded.
  bool succeeded() const { return kind() != Case::failure; }
};
VN_JSON_EXTERN_CODER(BridgeAXAnswer);

}  // namespace vn
