// The decision, made from one display report alone, which display interactions go to, or why
// there is none.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "VnSimulatorControl/Display/RoutedDisplay.h"
#include "VnSimulatorControl/Display/SimulatorDisplayReport.h"

namespace vn {

// Why a report led to no target. It holds exactly one case, built through the factories since the
// constructor is private, and each case keeps just the data that explains it.
class SimulatorDisplayFallback {
 public:
  // Carries the error of a failed report unchanged, whether the report could not be read or was
  // refused by validation.
  struct Unreadable {
    SimulatorCoreDeviceError error;
    bool operator==(const Unreadable&) const = default;
  };
  // A legacy report with 0 or 2 and more integrated displays.
  struct LegacyIntegratedDisplays {
    // Never 1 when it comes from a resolution, as a single legacy display becomes the target.
    std::size_t count = 0;
    bool operator==(const LegacyIntegratedDisplays&) const = default;
  };
  // The active integrated displays' identities, in report order.
  struct AmbiguousActiveDisplays {
    std::vector<std::string> uniqueIDs;
    bool operator==(const AmbiguousActiveDisplays&) const = default;
  };
  // At least one integrated display did not tell its activity; this takes precedence over the
  // number of displays and over others being active.
  struct UnknownActivity {
    bool operator==(const UnknownActivity&) const = default;
  };
  // Either there are no integrated displays, or there are several and all are inactive. A single
  // inactive one is still a target.
  struct NoActiveIntegratedDisplay {
    bool operator==(const NoActiveIntegratedDisplay&) const = default;
  };
  using Case = std::variant<Unreadable, LegacyIntegratedDisplays, AmbiguousActiveDisplays, UnknownActivity,
                            NoActiveIntegratedDisplay>;

  static SimulatorDisplayFallback unreadable(SimulatorCoreDeviceError error) {
    return SimulatorDisplayFallback(Unreadable{std::move(error)});
  }
  static SimulatorDisplayFallback legacyIntegratedDisplays(std::size_t count) {
    return SimulatorDisplayFallback(LegacyIntegratedDisplays{count});
  }
  static SimulatorDisplayFallback ambiguousActiveDisplays(std::vector<std::string> uniqueIDs) {
    return SimulatorDisplayFallback(AmbiguousActiveDisplays{std::move(uniqueIDs)});
  }
  static SimulatorDisplayFallback unknownActivity() { return SimulatorDisplayFallback(UnknownActivity{}); }
  static SimulatorDisplayFallback noActiveIntegratedDisplay() {
    return SimulatorDisplayFallback(NoActiveIntegratedDisplay{});
  }

  const Case& value() const { return value_; }
  bool operator==(const SimulatorDisplayFallback&) const = default;

 private:
  explicit SimulatorDisplayFallback(Case value) : value_(std::move(value)) {}
  Case value_;
};

// Holds one of three outcomes. Equality covers the case and its content, so two ambiguous
// fallbacks with different identities are different resolutions.
class SimulatorDisplayResolution {
 public:
  struct Fallback {
    SimulatorDisplayFallback fallback;
    bool operator==(const Fallback&) const = default;
  };
  // The display interactions go to.
  struct Target {
    RoutedDisplay<NoRoute> target;
    bool operator==(const Target&) const = default;
  };
  // Carries no display: an incoming one named by the report is not passed on here.
  struct Transitioning {
    bool operator==(const Transitioning&) const = default;
  };
  using Case = std::variant<Fallback, Target, Transitioning>;

  // The decision for one report; never fails.
  explicit SimulatorDisplayResolution(const SimulatorDisplayReport& report);

  static SimulatorDisplayResolution fallback(SimulatorDisplayFallback fallback) {
    return SimulatorDisplayResolution(Fallback{std::move(fallback)});
  }
  static SimulatorDisplayResolution target(RoutedDisplay<NoRoute> target) {
    return SimulatorDisplayResolution(Target{std::move(target)});
  }
  static SimulatorDisplayResolution transitioning() { return SimulatorDisplayResolution(Transitioning{}); }

  const Case& value() const { return value_; }
  // For log lines: "transitioning", "target (...)" or "fallback (...)" with what decided it.
  std::string description() const;
  bool operator==(const SimulatorDisplayResolution&) const = default;

 private:
  // Used by the factories; the public constructor reaches it through them as well, by copying or
  // moving the resolution they return.
  explicit SimulatorDisplayResolution(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
