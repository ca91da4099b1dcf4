// The fixed texts of the accessibility protocol. Every set converts both ways with rawValue() and
// fromRawValue<E>() (exact, case-sensitive) and is written in JSON as its text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"

namespace vn::BridgeAXWire {

// The attribute keys of an element, in the order of BridgeAXNode's fields.
enum class Node {
  // The order matters in two places: the TextSet pairs its texts by position, and
  // defaultFetchList() takes the run from here through children.
  elementType,
  elementBaseType,
  label,
  value,
  identifier,
  frame,
  automationType,
  xcTraits,
  children,
  // From here on the keys are outside the default fetch list, so a caller who wants them has to
  // name them.
  windowDisplayID,
  isVisible,
  visiblePoint,
  centerPoint,
  userInteractionEnabled,
  explainedBy,
  isEnabled,
  translatorRole,
  translatorSubrole,
  traits,
  elementIdentity,
  attributeReadFailures,
};

// The texts of the first nine keys, element type to children; the same list on every call.
const std::vector<std::string>& defaultFetchList();
// Visible, visible point, centre point, user interaction enabled.
const std::array<Node, 4>& interactableAttributes();

// Top-level keys of an answer in its flat form.
enum class Envelope {
  // In JSON these are snake_case texts, so errorKind becomes "error_kind" and timeoutSeconds
  // becomes "timeout_seconds".
  method,
  ok,
  enabled,
  error,
  errorKind,
  empty,
  truncated,
  tree,
  pid,
  modal,
  automation,
  phases,
  effect,
  axError,
  timeoutSeconds,
  outstanding,
};

// The unit shows only in the text: traverse is written "traverse_ms", a time, while machRoundTrips
// is written without a unit.
enum class Phase { traverse, machRoundTrips };

enum class Automation { enabled, asserted };

// A closed set of failure classes that a host can branch on without parsing a message; a new class
// needs its text at the same position in the TextSet below.
enum class ErrorKind {
  applicationUnavailable,
  applicationNotResponding,
  frontmostUnresolved,
  readerUnavailable,
  badRequest,
  assertionFailed,
  runtimeFailed,
  capabilityUnavailable,
};

enum class Effect { none, unknown };

// One write request corresponds to either perform or setValue here, so the verbs are finer than
// the request cases at that point.
enum class Verb { displays, describe, hitTest, perform, setValue, settingsGet, settingsSet, settingsObserve, quiet };

// Keys of a request in its flat form, each with its command-line option.
enum class Request {
  // Must stay first: the option table in the source file holds a place for it at index 0, and
  // flag() answers absent for it.
  verb,
  pid,
  displayID,
  maxDepth,
  maxNodes,
  automationMode,
  traversal,
  clientType,
  attributes,
  explainUnreachable,
  x,
  y,
  method,
  action,
  value,
  setting,
  enabled,
  assertKey,
  assertValue,
  busyThresholdMs,
  quietWindowMs,
};

// This is the JSON spelling, which differs from the option: displayID has the key "displayID" and
// the option "--display-id".
std::string_view key(Request member);
// The option text; absent for `verb`.
std::optional<std::string_view> flag(Request member);
// The option text and the value unchanged, or nothing when the member has no option.
std::vector<std::string> argument(Request member, std::string_view value);

// The texts are hyphenated, so scrollToVisible travels as "scroll-to-visible".
enum class Action { press, scrollUp, scrollDown, scrollLeft, scrollRight, scrollToVisible };

namespace Settings {
enum class Key { event, settings };
enum class Event { snapshot };
}  // namespace Settings

namespace Quiescence {
// Both defaults are in milliseconds. They are constants for code that needs a number; a request
// whose fields are absent does not take them by itself.
inline constexpr int defaultBusyThresholdMs = 20;
inline constexpr int defaultQuietWindowMs = 250;
enum class Key { event, state, signals };
// The member state shares its name with Key::state and with the enumeration State; the scoped
// enumerations keep the three apart, although Key::state and Event::state have the same text
// "state".
enum class Event { state, touchesCompleted, targetChanged, targetExited };
enum class State { busy, settling, quiet };
enum class Signal { runLoopIdle, animationsInactive };
}  // namespace Quiescence

}  // namespace vn::BridgeAXWire

namespace vn {

template <>
struct TextSet<BridgeAXWire::Node> {
  // The size is written by hand and is not compared with the enumeration here. Too many texts fail
  // to compile, but with one too few the last entry silently becomes an empty text. The first
  // fourteen keys begin with "XC_kAXXCAttribute" and the last seven with "Vn"; this also separates
  // xcTraits, "XC_kAXXCAttributeTraits", from traits, "VnTraits".
  static constexpr std::array<std::string_view, 21> texts{
      "XC_kAXXCAttributeElementType",
      "XC_kAXXCAttributeElementBaseType",
      "XC_kAXXCAttributeLabel",
      "XC_kAXXCAttributeValue",
      "XC_kAXXCAttributeIdentifier",
      "XC_kAXXCAttributeFrame",
      "XC_kAXXCAttributeAutomationType",
      "XC_kAXXCAttributeTraits",
      "XC_kAXXCAttributeChildren",
      "XC_kAXXCAttributeWindowDisplayId",
      "XC_kAXXCAttributeIsVisible",
      "XC_kAXXCAttributeVisiblePoint",
      "XC_kAXXCAttributeCenterPoint",
      "XC_kAXXCAttributeIsUserInteractionEnabled",
      "VnExplainedBy",
      "VnIsEnabled",
      "VnTranslatorRole",
      "VnTranslatorSubrole",
      "VnTraits",
      "VnElementIdentity",
      "VnAttributeReadFailures",
  };
};

template <>
struct TextSet<BridgeAXWire::Envelope> {
  // Laid out in rows of eight, but still paired by position: "pid" opens the second row because
  // pid is the ninth member.
  static constexpr std::array<std::string_view, 16> texts{
      "method", "ok",    "enabled",    "error",  "error_kind", "empty",    "truncated",       "tree",
      "pid",    "modal", "automation", "phases", "effect",     "ax_error", "timeout_seconds", "outstanding",
  };
};

template <>
struct TextSet<BridgeAXWire::Phase> {
  static constexpr std::array<std::string_view, 2> texts{"traverse_ms", "mach_round_trips"};
};

template <>
struct TextSet<BridgeAXWire::Automation> {
  static constexpr std::array<std::string_view, 2> texts{"enabled", "asserted"};
};

template <>
struct TextSet<BridgeAXWire::ErrorKind> {
  static constexpr std::array<std::string_view, 8> texts{
      "application_unavailable",
      "application_not_responding",
      "frontmost_unresolved",
      "reader_unavailable",
      "bad_request",
      "assertion_failed",
      "runtime_failed",
      "capability_unavailable",
  };
};

template <>
struct TextSet<BridgeAXWire::Effect> {
  static constexpr std::array<std::string_view, 2> texts{"none", "unknown"};
};

template <>
struct TextSet<BridgeAXWire::Verb> {
  // The spelling is not uniform: "hittest" and "setvalue" are run together while the settings
  // verbs are hyphenated. As matching is exact, "hit-test" is not recognized.
  static constexpr std::array<std::string_view, 9> texts{
      "displays",     "describe",     "hittest",          "perform", "setvalue",
      "settings-get", "settings-set", "settings-observe", "quiet",
  };
};

template <>
struct TextSet<BridgeAXWire::Request> {
  // Same order as the option table in the source file, so a new key needs an entry in the
  // enumeration, here and there.
  static constexpr std::array<std::string_view, 21> texts{
      "verb",
      "pid",
      "displayID",
      "maxDepth",
      "maxNodes",
      "automationMode",
      "traversal",
      "clientType",
      "attributes",
      "explainUnreachable",
      "x",
      "y",
      "method",
      "action",
      "value",
      "setting",
      "enabled",
      "assertKey",
      "assertValue",
      "busyThresholdMs",
      "quietWindowMs",
  };
};

template <>
struct TextSet<BridgeAXWire::Action> {
  static constexpr std::array<std::string_view, 6> texts{
      "press", "scroll-up", "scroll-down", "scroll-left", "scroll-right", "scroll-to-visible",
  };
};

template <>
struct TextSet<BridgeAXWire::Settings::Key> {
  static constexpr std::array<std::string_view, 2> texts{"event", "settings"};
};

template <>
struct TextSet<BridgeAXWire::Settings::Event> {
  static constexpr std::array<std::string_view, 1> texts{"snapshot"};
};

template <>
struct TextSet<BridgeAXWire::Quiescence::Key> {
  static constexpr std::array<std::string_view, 3> texts{"event", "state", "signals"};
};

template <>
struct TextSet<BridgeAXWire::Quiescence::Event> {
  // These events use underscores, unlike the hyphenated actions and traversal names.
  static constexpr std::array<std::string_view, 4> texts{"state", "touches_completed", "target_changed",
                                                         "target_exited"};
};

template <>
struct TextSet<BridgeAXWire::Quiescence::State> {
  static constexpr std::array<std::string_view, 3> texts{"busy", "settling", "quiet"};
};

template <>
struct TextSet<BridgeAXWire::Quiescence::Signal> {
  static constexpr std::array<std::string_view, 2> texts{"run_loop_idle", "animations_inactive"};
};

}  // namespace vn
