// The input vocabulary: one finger, button, key, two-finger or trackpad event, a pause, or a list
// of events sent as one unit, with the builders that turn a gesture into timed primitive events.
// Plain values without I/O; the transports translate the primitives into wire messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "VnSimulatorControl/Configuration/SimulatorHIDEventLogging.h"
#include "VnSimulatorControl/Vocabulary/SimulatorHIDTypes.h"
#include "vnp/cg/Geometry.h"

namespace vn {

class SimulatorHIDEvent {
 public:
  // One finger down or up at a point of the target display, in points.
  struct Touch {
    SimulatorHIDDirection direction;
    double x = 0;
    double y = 0;
    SimulatorHIDEdge edge = SimulatorHIDEdge::none;
    bool operator==(const Touch&) const = default;
  };
  struct Button {
    SimulatorHIDDirection direction;
    SimulatorHIDButton button;
    bool operator==(const Button&) const = default;
  };
  struct RemoteButton {
    SimulatorHIDDirection direction;
    SimulatorHIDRemoteButton button;
    bool operator==(const RemoteButton&) const = default;
  };
  // keyCode is a HID keyboard usage (page 7).
  struct Keyboard {
    SimulatorHIDDirection direction;
    std::uint32_t keyCode = 0;
    bool operator==(const Keyboard&) const = default;
  };
  struct TwoFingerTouch {
    SimulatorHIDDirection direction;
    vnp::cg::CGPoint finger1;
    vnp::cg::CGPoint finger2;
    bool operator==(const TwoFingerTouch&) const = default;
  };
  struct Trackpad {
    SimulatorTrackpadPhase phase;
    SimulatorTrackpadPoint point;
    bool operator==(const Trackpad&) const = default;
  };
  struct Delay {
    double seconds = 0;
    bool operator==(const Delay&) const = default;
  };
  struct Composite {
    std::vector<SimulatorHIDEvent> events;
    bool operator==(const Composite&) const = default;
  };
  using Case = std::variant<Touch, Button, RemoteButton, Keyboard, TwoFingerTouch, Trackpad, Delay, Composite>;

  // The spacing in points between swipe and drag samples that replaces a delta of zero or below.
  static constexpr double defaultSwipeDelta = 10.0;
  static constexpr double edgeSwipeTravelFraction = 0.5;
  // The most steps a sampled gesture may take; a gesture asking for more is refused.
  static constexpr std::int64_t maximumGestureSteps = 100'000;

  // Every case is an event.
  SimulatorHIDEvent(Case value) : value_(std::move(value)) {}  // NOLINT
  template <class C>
    requires(!std::is_same_v<std::decay_t<C>, SimulatorHIDEvent> && std::is_constructible_v<Case, C>)
  SimulatorHIDEvent(C value) : value_(std::move(value)) {}  // NOLINT

  const Case& value() const { return value_; }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&value_);
  }
  // The members of a composite; empty for every other case.
  const std::vector<SimulatorHIDEvent>& subEvents() const;

  // Equal when the same case with equal payloads; doubles by value (a NaN equals nothing).
  bool operator==(const SimulatorHIDEvent&) const = default;
  std::size_t hash() const;

  // The log text at a level; description() is the redacted one.
  std::string logDescription(SimulatorHIDEventLogging logging) const;
  std::string description() const { return logDescription(SimulatorHIDEventLogging::redacted); }

  // Builders. Every one but touch() returns a composite. The sampled gestures refuse non-finite
  // arguments and step counts above maximumGestureSteps with SimulatorHIDError::gestureArgumentRefused.
  static SimulatorHIDEvent touch(SimulatorHIDDirection direction, double x, double y);
  static SimulatorHIDEvent tapAt(double x, double y);
  static SimulatorHIDEvent tapAt(double x, double y, double duration);
  static SimulatorHIDEvent shortButtonPress(SimulatorHIDButton button);
  static SimulatorHIDEvent shortKeyPress(std::uint32_t keyCode);
  static SimulatorHIDEvent shortKeyPressSequence(const std::vector<std::uint32_t>& keyCodes);
  static SimulatorHIDEvent remoteButton(SimulatorHIDRemoteButton button);
  static SimulatorHIDEvent swipe(double xStart, double yStart, double xEnd, double yEnd, double delta, double duration,
                                 SimulatorHIDEdge edge);
  static SimulatorHIDEvent edgeSwipe(SimulatorHIDEdge edge, vnp::cg::CGSize screenSize, double duration, double delta);
  static SimulatorHIDEvent drag(double xStart, double yStart, double xEnd, double yEnd, double delta,
                                double pressDuration, double duration, double releaseDuration);
  static SimulatorHIDEvent pan(SimulatorTrackpadPoint from, SimulatorTrackpadPoint to, std::int64_t steps,
                               double duration);
  static SimulatorHIDEvent pinchAt(double x, double y, double scale, double duration, double radius);

 private:
  Case value_;
};

}  // namespace vn

template <>
struct std::hash<vn::SimulatorHIDEvent> {
  std::size_t operator()(const vn::SimulatorHIDEvent& event) const { return event.hash(); }
};
