// One reading of a simulator's displays.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/Display/SimulatorDisplay.h"

namespace vn {

class SimulatorDisplayReport {
 public:
  // A complete, validated report, sorted ascending by uniqueID.
  struct Displays {
    std::vector<SimulatorDisplay> displays;
    bool operator==(const Displays&) const = default;
  };
  // A report that tells no display activity: its integrated displays' geometries, in report order.
  struct Legacy {
    std::vector<SimulatorDisplayGeometry> integrated;
    bool operator==(const Legacy&) const = default;
  };
  // The layout is moving to another display, named when exactly one can be.
  struct Transitioning {
    std::optional<SimulatorDisplay> incoming;
    bool operator==(const Transitioning&) const = default;
  };
  // Not read, or refused by validation.
  struct Failed {
    SimulatorCoreDeviceError error;
    bool operator==(const Failed&) const = default;
  };
  using Case = std::variant<Displays, Legacy, Transitioning, Failed>;

  static SimulatorDisplayReport displays(std::vector<SimulatorDisplay> displays) {
    return SimulatorDisplayReport(Displays{std::move(displays)});
  }
  static SimulatorDisplayReport legacy(std::vector<SimulatorDisplayGeometry> integrated) {
    return SimulatorDisplayReport(Legacy{std::move(integrated)});
  }
  static SimulatorDisplayReport transitioning(std::optional<SimulatorDisplay> incoming) {
    return SimulatorDisplayReport(Transitioning{std::move(incoming)});
  }
  static SimulatorDisplayReport failed(SimulatorCoreDeviceError error) {
    return SimulatorDisplayReport(Failed{std::move(error)});
  }

  const Case& value() const { return value_; }
  bool isTransitioning() const { return std::holds_alternative<Transitioning>(value_); }
  bool operator==(const SimulatorDisplayReport&) const = default;

 private:
  explicit SimulatorDisplayReport(Case value) : value_(std::move(value)) {}
  Case value_;
};

}  // namespace vn
