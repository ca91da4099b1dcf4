// How a simulator is booted: option flags and the launch environment of its processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vn {

class SimulatorBootOptions {
 public:
  // Ties the simulator's life to the booting process ("Direct Launch").
  static constexpr std::uint64_t tieToProcessLifecycle = 2;
  // After booting, waits until the simulator reports a terminal boot status.
  static constexpr std::uint64_t verifyUsable = 8;

  constexpr SimulatorBootOptions() = default;
  constexpr explicit SimulatorBootOptions(std::uint64_t rawValue) : rawValue_(rawValue) {}

  constexpr std::uint64_t rawValue() const { return rawValue_; }
  constexpr bool contains(std::uint64_t flags) const { return flags != 0 && (rawValue_ & flags) == flags; }
  constexpr SimulatorBootOptions operator|(SimulatorBootOptions other) const {
    return SimulatorBootOptions(rawValue_ | other.rawValue_);
  }
  constexpr SimulatorBootOptions operator&(SimulatorBootOptions other) const {
    return SimulatorBootOptions(rawValue_ & other.rawValue_);
  }
  constexpr bool operator==(const SimulatorBootOptions&) const = default;

 private:
  std::uint64_t rawValue_ = 0;
};

struct SimulatorBootConfiguration {
  SimulatorBootOptions options;
  std::map<std::string, std::string> environment;

  // Verifies usability, with an empty environment.
  static SimulatorBootConfiguration defaultConfiguration() {
    return {SimulatorBootOptions(SimulatorBootOptions::verifyUsable), {}};
  }

  // "Boot Environment {A => 1} | Options [Direct Launch]"
  std::string description() const;

  bool operator==(const SimulatorBootConfiguration&) const = default;
};

}  // namespace vn

template <>
struct std::hash<vn::SimulatorBootConfiguration> {
  std::size_t operator()(const vn::SimulatorBootConfiguration& configuration) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(configuration.options.rawValue());
    for (const auto& [key, value] : configuration.environment) {
      seed = seed * 31 + std::hash<std::string>{}(key);
      seed = seed * 31 + std::hash<std::string>{}(value);
    }
    return seed;
  }
};
