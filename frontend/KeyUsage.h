// The keys the tool can type: named keys and the characters of a US keyboard, as USB HID keyboard
// usages (usage page 7).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vn::frontend {

struct KeyUsage {
  std::uint32_t usage = 0;
  bool shift = false;
  bool operator==(const KeyUsage&) const = default;
};

// Left Shift.
inline constexpr std::uint32_t kShiftUsage = 225;

// Key names matched exactly.
inline constexpr std::pair<std::string_view, std::uint32_t> NAMED_KEYS[] = {
    {"Enter", 40},     {"Escape", 41},    {"Backspace", 42}, {"Tab", 43},  {"Delete", 76}, {"ArrowRight", 79},
    {"ArrowLeft", 80}, {"ArrowDown", 81}, {"ArrowUp", 82},   {"Home", 74}, {"End", 77},
};

std::optional<std::uint32_t> namedKeyUsage(std::string_view name);

// The usage of one character (a whole grapheme cluster, in UTF-8) on a US keyboard, or absent:
// "e" with a combining accent, carriage return with line feed and every non-ASCII character
// have none.
std::optional<KeyUsage> usage(std::string_view character);

}  // namespace vn::frontend
