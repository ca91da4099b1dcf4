// The numbered view of a simulator's displays that the configuration tracker builds from one read:
// which displays exist, which one interactions go to, whether a transition is in progress, and the
// generation of the set of displays that interactions can be bound to.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "VnSimulatorControl/Display/SimulatorDisplay.h"
#include "VnSimulatorControl/Display/SimulatorDisplayReport.h"

namespace vn {

class SimulatorDisplayConfiguration {
 public:
  class ActiveDisplay {
   public:
    struct Identified {
      SimulatorDisplay display;
      bool operator==(const Identified&) const = default;
    };
    // The only integrated display of a legacy report.
    struct Unidentified {
      SimulatorDisplayGeometry geometry;
      bool operator==(const Unidentified&) const = default;
    };
    // Integrated displays were reported but none could be chosen.
    struct Unresolved {
      bool operator==(const Unresolved&) const = default;
    };
    // Nothing could be decided.
    struct Unknown {
      bool operator==(const Unknown&) const = default;
    };
    using Case = std::variant<Identified, Unidentified, Unresolved, Unknown>;

    static ActiveDisplay identified(SimulatorDisplay display) { return ActiveDisplay(Identified{std::move(display)}); }
    static ActiveDisplay unidentified(SimulatorDisplayGeometry geometry) {
      return ActiveDisplay(Unidentified{geometry});
    }
    static ActiveDisplay unresolved() { return ActiveDisplay(Unresolved{}); }
    static ActiveDisplay unknown() { return ActiveDisplay(Unknown{}); }

    const Case& value() const { return value_; }
    bool operator==(const ActiveDisplay&) const = default;

   private:
    explicit ActiveDisplay(Case value) : value_(std::move(value)) {}
    Case value_;
  };

  class Phase {
   public:
    struct Transitioning {
      std::optional<SimulatorDisplay> incoming;
      bool operator==(const Transitioning&) const = default;
    };
    struct Settled {
      bool operator==(const Settled&) const = default;
    };
    using Case = std::variant<Transitioning, Settled>;

    static Phase transitioning(std::optional<SimulatorDisplay> incoming) {
      return Phase(Transitioning{std::move(incoming)});
    }
    static Phase settled() { return Phase(Settled{}); }

    const Case& value() const { return value_; }
    bool isSettled() const { return std::holds_alternative<Settled>(value_); }
    bool operator==(const Phase&) const = default;

   private:
    explicit Phase(Case value) : value_(std::move(value)) {}
    Case value_;
  };

  std::uint64_t generation = 0;
  // Every display of the last display-list report, in report order; empty after a legacy report.
  std::vector<SimulatorDisplay> displays;
  ActiveDisplay active = ActiveDisplay::unknown();
  Phase phase = Phase::settled();

  // The active display; fails with SimulatorDisplayError::transitioning unless settled, else with
  // the error of an active display that is not identified.
  SimulatorDisplay activeDisplay() const;
  // The active display's geometry; legacy geometries included.
  SimulatorDisplayGeometry activeGeometry() const;

  bool operator==(const SimulatorDisplayConfiguration&) const = default;
};

// One report read, numbered by the configuration tracker.
struct DisplayRead {
  std::uint64_t sequence = 0;
  SimulatorDisplayReport report;
};

}  // namespace vn
