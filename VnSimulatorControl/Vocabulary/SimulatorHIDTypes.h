// The small values of the HID event model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

// The screen edge a swipe starts from, or none.
enum class SimulatorHIDEdge : std::uint32_t { none = 0, top = 1, left = 2, bottom = 3, right = 4 };

// An enum class cannot have member functions, so the list of edges and the number conversions sit
// in this companion, and the text names in the NameSet below. A new edge has to be added in four
// places that do not check each other: the enum, allCases, the bound in fromRawValue and the names
// table.
struct SimulatorHIDEdges {
  static constexpr std::array<SimulatorHIDEdge, 5> allCases{SimulatorHIDEdge::none, SimulatorHIDEdge::top,
                                                            SimulatorHIDEdge::left, SimulatorHIDEdge::bottom,
                                                            SimulatorHIDEdge::right};

  // Accepts 0 to 4.
  static constexpr std::optional<SimulatorHIDEdge> fromRawValue(std::uint32_t raw) {
    // The number is unsigned, so one upper bound is enough: 0 passes as none, 4 as right, and 5
    // gives nullopt. The test has to come before the cast, since the cast itself accepts any
    // 32-bit number and would yield an edge that no enumerator names.
    if (raw > 4) return std::nullopt;
    return static_cast<SimulatorHIDEdge>(raw);
  }
  // The inverse of fromRawValue: left becomes 2, and 2 becomes left again.
  static constexpr std::uint32_t rawValue(SimulatorHIDEdge edge) { return static_cast<std::uint32_t>(edge); }
};
template <>
struct NameSet<SimulatorHIDEdge> {
  // The size is written out, so an extra row without a larger number does not compile. A larger
  // number without the row does compile and leaves a last pair of none and an empty name.
  static constexpr std::array<std::pair<SimulatorHIDEdge, std::string_view>, 5> names{{
      {SimulatorHIDEdge::none, "none"},
      {SimulatorHIDEdge::top, "top"},
      {SimulatorHIDEdge::left, "left"},
      {SimulatorHIDEdge::bottom, "bottom"},
      {SimulatorHIDEdge::right, "right"},
  }};
};

// A finger, button or key going down or up.
enum class SimulatorHIDDirection : std::int32_t { down = 1, up = 2 };

struct SimulatorHIDDirections {
  // Declaration order, which here is also the order of the raw values.
  static constexpr std::array<SimulatorHIDDirection, 2> allCases{SimulatorHIDDirection::down,
                                                                 SimulatorHIDDirection::up};
  // Accepts 1 and 2.
  static constexpr std::optional<SimulatorHIDDirection> fromRawValue(std::int32_t raw) {
    // Zero is refused, so a field that was never filled in does not read as down.
    if (raw != 1 && raw != 2) return std::nullopt;
    return static_cast<SimulatorHIDDirection>(raw);
  }
  static constexpr std::int32_t rawValue(SimulatorHIDDirection direction) {
    return static_cast<std::int32_t>(direction);
  }
};
template <>
struct NameSet<SimulatorHIDDirection> {
  static constexpr std::array<std::pair<SimulatorHIDDirection, std::string_view>, 2> names{{
      {SimulatorHIDDirection::down, "down"},
      {SimulatorHIDDirection::up, "up"},
  }};
};

// A hardware button. Which HID usage each becomes is the transport's.
enum class SimulatorHIDButton { applePay, homeButton, lock, sideButton, siri, playPause, volumeUp, volumeDown, eject };

// No raw conversion is offered here, unlike for the edges: the enumerators have no explicit
// numbers, so their values are just their positions and shift when one is inserted.
struct SimulatorHIDButtons {
  static constexpr std::array<SimulatorHIDButton, 9> allCases{
      SimulatorHIDButton::applePay,   SimulatorHIDButton::homeButton, SimulatorHIDButton::lock,
      SimulatorHIDButton::sideButton, SimulatorHIDButton::siri,       SimulatorHIDButton::playPause,
      SimulatorHIDButton::volumeUp,   SimulatorHIDButton::volumeDown, SimulatorHIDButton::eject};
};
template <>
struct NameSet<SimulatorHIDButton> {
  // The names cannot be derived from the enumerators: homeButton is "home", while sideButton keeps
  // its suffix as "side_button".
  static constexpr std::array<std::pair<SimulatorHIDButton, std::string_view>, 9> names{{
      {SimulatorHIDButton::applePay, "apple_pay"},
      {SimulatorHIDButton::homeButton, "home"},
      {SimulatorHIDButton::lock, "lock"},
      {SimulatorHIDButton::sideButton, "side_button"},
      {SimulatorHIDButton::siri, "siri"},
      {SimulatorHIDButton::playPause, "play_pause"},
      {SimulatorHIDButton::volumeUp, "volume_up"},
      {SimulatorHIDButton::volumeDown, "volume_down"},
      {SimulatorHIDButton::eject, "eject"},
  }};
};

// A button of the television remote.
enum class SimulatorHIDRemoteButton : std::int32_t { up = 1, down = 2, left = 3, right = 4, select = 5, menu = 6 };

// These numbers do not agree with SimulatorHIDDirection, although both have up and down: up is 1
// here and 2 there, down is 2 here and 1 there. A raw value must go back through the companion it
// came from.
struct SimulatorHIDRemoteButtons {
  static constexpr std::array<SimulatorHIDRemoteButton, 6> allCases{
      SimulatorHIDRemoteButton::up,    SimulatorHIDRemoteButton::down,   SimulatorHIDRemoteButton::left,
      SimulatorHIDRemoteButton::right, SimulatorHIDRemoteButton::select, SimulatorHIDRemoteButton::menu};
  // Accepts 1 to 6.
  static constexpr std::optional<SimulatorHIDRemoteButton> fromRawValue(std::int32_t raw) {
    // The number is signed and the range starts at 1, so both ends are tested: 0, -1 and 7 give
    // nullopt, 6 gives menu.
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<SimulatorHIDRemoteButton>(raw);
  }
  static constexpr std::int32_t rawValue(SimulatorHIDRemoteButton button) { return static_cast<std::int32_t>(button); }
};
template <>
struct NameSet<SimulatorHIDRemoteButton> {
  static constexpr std::array<std::pair<SimulatorHIDRemoteButton, std::string_view>, 6> names{{
      {SimulatorHIDRemoteButton::up, "up"},
      {SimulatorHIDRemoteButton::down, "down"},
      {SimulatorHIDRemoteButton::left, "left"},
      {SimulatorHIDRemoteButton::right, "right"},
      {SimulatorHIDRemoteButton::select, "select"},
      {SimulatorHIDRemoteButton::menu, "menu"},
  }};
};

// The phase of one trackpad sample.
enum class SimulatorTrackpadPhase { began, changed, ended };

struct SimulatorTrackpadPhases {
  static constexpr std::array<SimulatorTrackpadPhase, 3> allCases{
      SimulatorTrackpadPhase::began, SimulatorTrackpadPhase::changed, SimulatorTrackpadPhase::ended};
};
template <>
struct NameSet<SimulatorTrackpadPhase> {
  // The enum has no explicit numbers, so these names are the one conversion given here for a
  // phase.
  static constexpr std::array<std::pair<SimulatorTrackpadPhase, std::string_view>, 3> names{{
      {SimulatorTrackpadPhase::began, "began"},
      {SimulatorTrackpadPhase::changed, "changed"},
      {SimulatorTrackpadPhase::ended, "ended"},
  }};
};

// A point of the trackpad surface, both coordinates in 0...1; made only through make().
class SimulatorTrackpadPoint {
 public:
  // None unless 0 <= x <= 1 and 0 <= y <= 1 (NaN fails).
  static constexpr std::optional<SimulatorTrackpadPoint> make(double x, double y) {
    // The range is tested in the positive and then negated because comparisons with NaN are false:
    // the inner condition fails and the negation returns nullopt. Written as x < 0 || x > 1, the
    // test would let NaN through. The bounds belong to the range, so (0, 1) is a point and (0,
    // 1.01) is not.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
    return SimulatorTrackpadPoint(x, y);
  }
  constexpr double x() const { return x_; }
  constexpr double y() const { return y_; }
  // Compares both coordinates exactly, without a tolerance, so 0.1 + 0.2 and 0.3 make different
  // points.
  bool operator==(const SimulatorTrackpadPoint&) const = default;

 private:
  // Private and unchecked: make() tests the range before it gets here, and with no setters a point
  // keeps that range for its whole life.
  constexpr SimulatorTrackpadPoint(double x, double y) : x_(x), y_(y) {}
  double x_;
  double y_;
};

// The orientation the Purple orientation message carries.
enum class SimulatorHIDDeviceOrientation : std::int32_t {
  portrait = 1,
  portraitUpsideDown = 2,
  // Right comes before left in these numbers, so 3 is landscapeRight and 4 is landscapeLeft;
  // swapping the two lines would swap the meaning of both raw values.
  landscapeRight = 3,
  landscapeLeft = 4,
};

struct SimulatorHIDDeviceOrientations {
  static constexpr std::array<SimulatorHIDDeviceOrientation, 4> allCases{
      SimulatorHIDDeviceOrientation::portrait, SimulatorHIDDeviceOrientation::portraitUpsideDown,
      SimulatorHIDDeviceOrientation::landscapeRight, SimulatorHIDDeviceOrientation::landscapeLeft};
  // Accepts 1 to 4.
  static constexpr std::optional<SimulatorHIDDeviceOrientation> fromRawValue(std::int32_t raw) {
    // There is no value for an unknown orientation: 0 and 5 both give nullopt, and the caller
    // decides what that means.
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<SimulatorHIDDeviceOrientation>(raw);
  }
  static constexpr std::int32_t rawValue(SimulatorHIDDeviceOrientation orientation) {
    return static_cast<std::int32_t>(orientation);
  }
};
template <>
struct NameSet<SimulatorHIDDeviceOrientation> {
  static constexpr std::array<std::pair<SimulatorHIDDeviceOrientation, std::string_view>, 4> names{{
      {SimulatorHIDDeviceOrientation::portrait, "portrait"},
      {SimulatorHIDDeviceOrientation::portraitUpsideDown, "portrait_upside_down"},
      {SimulatorHIDDeviceOrientation::landscapeRight, "landscape_right"},
      {SimulatorHIDDeviceOrientation::landscapeLeft, "landscape_left"},
  }};
};

// When a send waits for what it wrote to be consumed: at the end of each operation (one DTUHID
// flush), or only when the connection closes.
enum class SimulatorHIDDrain { perEvent, onClose };

}  // namespace vn
