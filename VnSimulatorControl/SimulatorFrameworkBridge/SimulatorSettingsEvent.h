// What the simulator's watched accessibility settings are, as plain values for the library's users:
// a snapshot of the four settings, or why they cannot be read, or the end of their source.
#pragma once

#include <string>
#include <variant>

namespace vn {

// Why a setting, or every setting, cannot be read; the reason is meant for people.
struct SimulatorSettingsAvailability {
  // Not offered here; waiting will not help.
  struct Unsupported {
    std::string reason;
    bool operator==(const Unsupported&) const = default;
  };
  // Not available yet; it may become available later.
  struct NotReady {
    std::string reason;
    bool operator==(const NotReady&) const = default;
  };
  struct Failed {
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  using Case = std::variant<Unsupported, NotReady, Failed>;
  Case value;

  static SimulatorSettingsAvailability unsupported(std::string reason) { return {Unsupported{std::move(reason)}}; }
  static SimulatorSettingsAvailability notReady(std::string reason) { return {NotReady{std::move(reason)}}; }
  static SimulatorSettingsAvailability failed(std::string reason) { return {Failed{std::move(reason)}}; }

  bool operator==(const SimulatorSettingsAvailability&) const = default;
};

// The state of one setting.
struct SimulatorSettingsReading {
  struct Available {
    bool enabled = false;
    bool operator==(const Available&) const = default;
  };
  struct Unavailable {
    SimulatorSettingsAvailability availability;
    bool operator==(const Unavailable&) const = default;
  };
  using Case = std::variant<Available, Unavailable>;
  Case value;

  static SimulatorSettingsReading available(bool enabled) { return {Available{enabled}}; }
  static SimulatorSettingsReading unavailable(SimulatorSettingsAvailability availability) {
    return {Unavailable{std::move(availability)}};
  }

  bool operator==(const SimulatorSettingsReading&) const = default;
};

struct SimulatorSettingsSnapshot {
  bool reduceMotionEnabled = false;
  SimulatorSettingsReading reduceTransparency;
  SimulatorSettingsReading buttonShapes;
  SimulatorSettingsReading increaseContrast;

  bool operator==(const SimulatorSettingsSnapshot&) const = default;
};

struct SimulatorSettingsEvent {
  struct Snapshot {
    SimulatorSettingsSnapshot snapshot;
    bool operator==(const Snapshot&) const = default;
  };
  struct Unavailable {
    SimulatorSettingsAvailability availability;
    bool operator==(const Unavailable&) const = default;
  };
  struct SourceEnded {
    bool operator==(const SourceEnded&) const = default;
  };
  using Case = std::variant<Snapshot, Unavailable, SourceEnded>;
  Case value;

  static SimulatorSettingsEvent snapshot(SimulatorSettingsSnapshot snapshot) { return {Snapshot{std::move(snapshot)}}; }
  static SimulatorSettingsEvent unavailable(SimulatorSettingsAvailability availability) {
    return {Unavailable{std::move(availability)}};
  }
  static SimulatorSettingsEvent sourceEnded() { return {SourceEnded{}}; }

  bool operator==(const SimulatorSettingsEvent&) const = default;
};

}  // namespace vn
