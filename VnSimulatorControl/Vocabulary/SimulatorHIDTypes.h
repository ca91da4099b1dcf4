// The small values of the HID event model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vn {

// The screen edge a swipe starts from, or none.
enum class SimulatorHIDEdge : std::uint32_t { none = 0, top = 1, left = 2, bottom = 3, right = 4 };

struct SimulatorHIDEdges {
  static constexpr std::array<SimulatorHIDEdge, 5> allCases{SimulatorHIDEdge::none, SimulatorHIDEdge::top,
                                                            SimulatorHIDEdge::left, SimulatorHIDEdge::bottom,
                                                            SimulatorHIDEdge::right};

  // Accepts 0 to 4.
  static constexpr std::optional<SimulatorHIDEdge> fromRawValue(std::uint32_t raw) {
    if (raw > 4) return std::nullopt;
    return static_cast<SimulatorHIDEdge>(raw);
  }
  static constexpr std::uint32_t rawValue(SimulatorHIDEdge edge) { return static_cast<std::uint32_t>(edge); }

  // "none", "top", "left", "bottom", "right".
  static constexpr std::string_view name(SimulatorHIDEdge edge) {
    constexpr std::array<std::string_view, 5> names{"none", "top", "left", "bottom", "right"};
    return names[static_cast<std::size_t>(edge)];
  }
};

// A finger, button or key going down or up.
enum class SimulatorHIDDirection : std::int32_t { down = 1, up = 2 };

struct SimulatorHIDDirections {
  static constexpr std::array<SimulatorHIDDirection, 2> allCases{SimulatorHIDDirection::down,
                                                                 SimulatorHIDDirection::up};
  // Accepts 1 and 2.
  static constexpr std::optional<SimulatorHIDDirection> fromRawValue(std::int32_t raw) {
    if (raw != 1 && raw != 2) return std::nullopt;
    return static_cast<SimulatorHIDDirection>(raw);
  }
  static constexpr std::int32_t rawValue(SimulatorHIDDirection direction) {
    return static_cast<std::int32_t>(direction);
  }
  // "down", "up".
  static constexpr std::string_view name(SimulatorHIDDirection direction) {
    return direction == SimulatorHIDDirection::down ? "down" : "up";
  }
};

// A hardware button. Which HID usage each becomes is the transport's.
enum class SimulatorHIDButton { applePay, homeButton, lock, sideButton, siri, playPause, volumeUp, volumeDown, eject };

struct SimulatorHIDButtons {
  static constexpr std::array<SimulatorHIDButton, 9> allCases{
      SimulatorHIDButton::applePay,   SimulatorHIDButton::homeButton, SimulatorHIDButton::lock,
      SimulatorHIDButton::sideButton, SimulatorHIDButton::siri,       SimulatorHIDButton::playPause,
      SimulatorHIDButton::volumeUp,   SimulatorHIDButton::volumeDown, SimulatorHIDButton::eject};
  // "apple_pay", "home", "lock", "side_button", "siri", "play_pause", "volume_up", "volume_down", "eject".
  static constexpr std::string_view name(SimulatorHIDButton button) {
    constexpr std::array<std::string_view, 9> names{"apple_pay",  "home",      "lock",        "side_button", "siri",
                                                    "play_pause", "volume_up", "volume_down", "eject"};
    return names[static_cast<std::size_t>(button)];
  }
};

// A button of the television remote.
enum class SimulatorHIDRemoteButton : std::int32_t { up = 1, down = 2, left = 3, right = 4, select = 5, menu = 6 };

struct SimulatorHIDRemoteButtons {
  static constexpr std::array<SimulatorHIDRemoteButton, 6> allCases{
      SimulatorHIDRemoteButton::up,    SimulatorHIDRemoteButton::down,   SimulatorHIDRemoteButton::left,
      SimulatorHIDRemoteButton::right, SimulatorHIDRemoteButton::select, SimulatorHIDRemoteButton::menu};
  // Accepts 1 to 6.
  static constexpr std::optional<SimulatorHIDRemoteButton> fromRawValue(std::int32_t raw) {
    if (raw < 1 || raw > 6) return std::nullopt;
    return static_cast<SimulatorHIDRemoteButton>(raw);
  }
  static constexpr std::int32_t rawValue(SimulatorHIDRemoteButton button) { return static_cast<std::int32_t>(button); }
  // "up", "down", "left", "right", "select", "menu".
  static constexpr std::string_view name(SimulatorHIDRemoteButton button) {
    constexpr std::array<std::string_view, 6> names{"up", "down", "left", "right", "select", "menu"};
    return names[static_cast<std::size_t>(button) - 1];
  }
};

// The phase of one trackpad sample.
enum class SimulatorTrackpadPhase { began, changed, ended };

struct SimulatorTrackpadPhases {
  static constexpr std::array<SimulatorTrackpadPhase, 3> allCases{
      SimulatorTrackpadPhase::began, SimulatorTrackpadPhase::changed, SimulatorTrackpadPhase::ended};
  // "began", "changed", "ended".
  static constexpr std::string_view name(SimulatorTrackpadPhase phase) {
    constexpr std::array<std::string_view, 3> names{"began", "changed", "ended"};
    return names[static_cast<std::size_t>(phase)];
  }
};

// A point of the trackpad surface, both coordinates in 0...1; made only through make().
class SimulatorTrackpadPoint {
 public:
  // None unless 0 <= x <= 1 and 0 <= y <= 1 (NaN fails).
  static constexpr std::optional<SimulatorTrackpadPoint> make(double x, double y) {
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
    return SimulatorTrackpadPoint(x, y);
  }
  constexpr double x() const { return x_; }
  constexpr double y() const { return y_; }
  bool operator==(const SimulatorTrackpadPoint&) const = default;

 private:
  constexpr SimulatorTrackpadPoint(double x, double y) : x_(x), y_(y) {}
  double x_;
  double y_;
};

// The orientation the Purple orientation message carries.
enum class SimulatorHIDDeviceOrientation : std::int32_t {
  portrait = 1,
  portraitUpsideDown = 2,
  landscapeRight = 3,
  landscapeLeft = 4,
};

struct SimulatorHIDDeviceOrientations {
  static constexpr std::array<SimulatorHIDDeviceOrientation, 4> allCases{
      SimulatorHIDDeviceOrientation::portrait, SimulatorHIDDeviceOrientation::portraitUpsideDown,
      SimulatorHIDDeviceOrientation::landscapeRight, SimulatorHIDDeviceOrientation::landscapeLeft};
  // Accepts 1 to 4.
  static constexpr std::optional<SimulatorHIDDeviceOrientation> fromRawValue(std::int32_t raw) {
    if (raw < 1 || raw > 4) return std::nullopt;
    return static_cast<SimulatorHIDDeviceOrientation>(raw);
  }
  static constexpr std::int32_t rawValue(SimulatorHIDDeviceOrientation orientation) {
    return static_cast<std::int32_t>(orientation);
  }
  // "portrait", "portrait_upside_down", "landscape_right", "landscape_left".
  static constexpr std::string_view name(SimulatorHIDDeviceOrientation orientation) {
    constexpr std::array<std::string_view, 4> names{"portrait", "portrait_upside_down", "landscape_right",
                                                    "landscape_left"};
    return names[static_cast<std::size_t>(orientation) - 1];
  }
};

// When a send waits for what it wrote to be consumed: at the end of each operation (one DTUHID
// flush), or only when the connection closes.
enum class SimulatorHIDDrain { perEvent, onClose };

}  // namespace vn
