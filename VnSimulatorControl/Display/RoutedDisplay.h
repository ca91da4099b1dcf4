// The display an interaction is bound to: the only interaction display, or one display among
// several with the 32-bit identifier through which a transport reaches it. The route tag tells
// accessibility identifiers and digitizer targets apart at the type level, and marks the display a
// resolution decides on, which no transport has looked up an identifier for yet.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "VnSimulatorControl/Display/SimulatorDisplay.h"

namespace vn {

// No identifier yet: the target a display resolution names.
struct NoRoute {};
// The identifier is the display's accessibility display ID.
struct AccessibilityRoute {};
// The identifier is the display's digitizer target.
struct DigitizerRoute {};

template <class Route>
class RoutedDisplay {
  static constexpr bool kHasID = !std::is_same_v<Route, NoRoute>;

 public:
  // The only integrated display, whatever its activity.
  struct Sole {
    SimulatorInteractionDisplay display;
    bool operator==(const Sole&) const = default;
  };
  // The one active display among several integrated ones.
  struct Selected {
    SimulatorDisplay display;
    std::conditional_t<kHasID, std::uint32_t, std::monostate> id{};
    bool operator==(const Selected&) const = default;
  };
  using Case = std::variant<Sole, Selected>;

  static RoutedDisplay sole(SimulatorInteractionDisplay display) { return RoutedDisplay(Sole{std::move(display)}); }
  static RoutedDisplay selected(SimulatorDisplay display)
    requires(!kHasID)
  {
    return RoutedDisplay(Selected{std::move(display)});
  }
  static RoutedDisplay selected(SimulatorDisplay display, std::uint32_t id)
    requires kHasID
  {
    return RoutedDisplay(Selected{std::move(display), id});
  }

  const Case& value() const { return value_; }

  // The sole display, or the selected one identified.
  SimulatorInteractionDisplay interactionDisplay() const {
    if (const auto* sole = std::get_if<Sole>(&value_)) return sole->display;
    return SimulatorInteractionDisplay::identified(std::get<Selected>(value_).display);
  }
  SimulatorDisplayGeometry geometry() const { return interactionDisplay().geometry(); }
  // In points, at the origin: the geometry's point size.
  CGRect bounds() const { return {{0, 0}, geometry().pointSize()}; }
  // The accessibility display ID of a selected display.
  std::optional<std::uint32_t> accessibilityID() const
    requires std::is_same_v<Route, AccessibilityRoute>
  {
    if (const auto* selected = std::get_if<Selected>(&value_)) return selected->id;
    return std::nullopt;
  }

  bool operator==(const RoutedDisplay&) const = default;

 private:
  explicit RoutedDisplay(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
