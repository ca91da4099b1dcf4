// The accessibility time limits a client configures; carried to every simulator.
#pragma once

#include <cstddef>
#include <functional>

namespace vn {

struct SimulatorAccessibilityTiming {
  double elementTimeout = 5.0;  // seconds
  double queryTimeout = 10.0;   // seconds

  static SimulatorAccessibilityTiming defaultTiming() { return {}; }

  bool operator==(const SimulatorAccessibilityTiming&) const = default;
};

}  // namespace vn

template <>
struct std::hash<vn::SimulatorAccessibilityTiming> {
  std::size_t operator()(const vn::SimulatorAccessibilityTiming& timing) const noexcept {
    // -0.0 equals 0.0, so it hashes as 0.0.
    auto hashSeconds = [](double seconds) { return std::hash<double>{}(seconds == 0 ? 0.0 : seconds); };
    return hashSeconds(timing.elementTimeout) * 31 + hashSeconds(timing.queryTimeout);
  }
};
