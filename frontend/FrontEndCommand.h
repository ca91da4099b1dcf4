// One line of the tool's standard input, decoded: the reply id, the command word and what to do.
// Decoding does nothing but read the line, so any input can be fed to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frontend/KeyUsage.h"

namespace vn::frontend {

struct TouchCommand {
  double x = 0;
  double y = 0;
  bool up = false;
  bool operator==(const TouchCommand&) const = default;
};
// One key press per character that has a usage, in order.
struct TextCommand {
  std::vector<KeyUsage> keys;
  bool operator==(const TextCommand&) const = default;
};
// Absent usage: a name the table lacks, acknowledged with nothing sent.
struct KeyCommand {
  std::optional<std::uint32_t> usage;
  bool down = true;
  bool operator==(const KeyCommand&) const = default;
};
struct ButtonCommand {
  bool side = false;
  bool operator==(const ButtonCommand&) const = default;
};
// The text of "o", mapped when the command runs.
struct OrientationCommand {
  std::optional<std::string> name;
  bool operator==(const OrientationCommand&) const = default;
};
struct AppearanceCommand {
  bool dark = false;
  bool operator==(const AppearanceCommand&) const = default;
};
struct ReduceMotionCommand {
  bool on = false;
  bool operator==(const ReduceMotionCommand&) const = default;
};
struct UnknownCommand {
  bool operator==(const UnknownCommand&) const = default;
};

struct FrontEndCommand {
  using Action = std::variant<TouchCommand, TextCommand, KeyCommand, ButtonCommand, OrientationCommand,
                              AppearanceCommand, ReduceMotionCommand, UnknownCommand>;
  std::int64_t id = 0;
  std::string word;
  Action action;
  bool operator==(const FrontEndCommand&) const = default;
};

// Absent for a line to ignore without a reply: not UTF-8, not a JSON object, or no string "c".
std::optional<FrontEndCommand> decodeCommandLine(std::string_view line);

}  // namespace vn::frontend
