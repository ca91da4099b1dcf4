// A target's lifecycle state and its display name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

// The raw values are the platform's; there is no 8.
enum class TargetState : std::uint64_t {
  creating = 0,
  shutdown = 1,
  booting = 2,
  booted = 3,
  shuttingDown = 4,
  DFU = 5,
  recovery = 6,
  restoreOS = 7,
  unknown = 99,
};

// The same cases, whose raw value is the display name ("Shutting Down").
enum class TargetStateString {
  creating,
  shutdown,
  booting,
  booted,
  shuttingDown,
  DFU,
  recovery,
  restoreOS,
  unknown,
};

// Every state, in the order of TargetStateString's cases, with the name of its case ("shuttingDown");
// the name it is shown with ("Shutting Down") is its TargetStateString's text.
template <>
struct NameSet<TargetState> {
  static constexpr std::array<std::pair<TargetState, std::string_view>, 9> names{{
      {TargetState::creating, "creating"},
      {TargetState::shutdown, "shutdown"},
      {TargetState::booting, "booting"},
      {TargetState::booted, "booted"},
      {TargetState::shuttingDown, "shuttingDown"},
      {TargetState::DFU, "DFU"},
      {TargetState::recovery, "recovery"},
      {TargetState::restoreOS, "restoreOS"},
      {TargetState::unknown, "unknown"},
  }};
};

template <>
struct TextSet<TargetStateString> {
  static constexpr std::array<std::string_view, 9> texts{
      "Creating", "Shutdown", "Booting", "Booted", "Shutting Down", "DFU", "Recovery", "RestoreOS", "Unknown",
  };
};
static_assert(NameSet<TargetState>::names.size() == TextSet<TargetStateString>::texts.size());

constexpr std::uint64_t rawValue(TargetState state) { return static_cast<std::uint64_t>(state); }
std::optional<TargetState> targetStateFromRawValue(std::uint64_t rawValue);
TargetStateString stateString(TargetState state);

}  // namespace vn
