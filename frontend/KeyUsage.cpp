/*
 * Finds keyboard usages for key names and for single characters. Letters and digits are computed
 * from their place in a run of consecutive usages, and the other characters come from a switch or
 * a table that also tells whether Shift is needed.
 */
#include "frontend/KeyUsage.h"

namespace vn::frontend {

std::optional<std::uint32_t> namedKeyUsage(std::string_view name) {
  for (const auto& [key, usage] : NAMED_KEYS) {
    if (key == name) return usage;
  }
  return std::nullopt;
}

namespace {

// Keys whose unshifted and shifted characters sit side by side, from usage 45 on ("'" and '"'
// share 52; 50 is the non-US key and has no character here).
struct PairedKey {
  char plain;
  char shifted;
  std::uint32_t usage;
};
constexpr PairedKey kPairedKeys[] = {
    {'-', '_', 45},  {'=', '+', 46}, {'[', '{', 47}, {']', '}', 48}, {'\\', '|', 49}, {';', ':', 51},
    {'\'', '"', 52}, {'`', '~', 53}, {',', '<', 54}, {'.', '>', 55}, {'/', '?', 56},
};
// Position gives the usage, so the order must follow the keys 1 to 9, then 0: '!' is 30 and ')' is
// 39.
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";

}  // namespace

std::optional<KeyUsage> usage(std::string_view character) {
  // The size counts bytes, so this rejects multi-byte characters, and also empty text, on which
  // front() would be undefined.
  if (character.size() != 1) return std::nullopt;
  char c = character.front();
  if (c >= 'a' && c <= 'z') return KeyUsage{static_cast<std::uint32_t>(4 + (c - 'a')), false};
  if (c >= 'A' && c <= 'Z') return KeyUsage{static_cast<std::uint32_t>(4 + (c - 'A')), true};
  if (c >= '1' && c <= '9') return KeyUsage{static_cast<std::uint32_t>(30 + (c - '1')), false};
  // Zero comes after nine in the usages, so the subtraction above would wrongly give 29.
  if (c == '0') return KeyUsage{39, false};
  if (auto index = kShiftedDigits.find(c); index != std::string_view::npos) {
    return KeyUsage{static_cast<std::uint32_t>(30 + index), true};
  }
  switch (c) {
    case '\n':
      return KeyUsage{40, false};
    case '\t':
      return KeyUsage{43, false};
    case ' ':
      return KeyUsage{44, false};
    default:
      break;
  }
  for (const auto& key : kPairedKeys) {
    if (c == key.plain) return KeyUsage{key.usage, false};
    if (c == key.shifted) return KeyUsage{key.usage, true};
  }
  // Text decoding drops a character without a usage and still types the rest.
  return std::nullopt;
}

}  // namespace vn::frontend
