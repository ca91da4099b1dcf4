// Coding keys and paths of the XPC coder: where in a tree of XPC objects a value sits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn {

struct XPCCodingKey {
  std::string stringValue;
  std::optional<std::int64_t> intValue;

  bool operator==(const XPCCodingKey&) const = default;
};

// The key of a position in a list: its text form is "Index " and the position.
struct XPCIndexKey {
  std::optional<std::int64_t> intValue;

  explicit XPCIndexKey(std::int64_t index) : intValue(index) {}
  // Positions have no text form to be read back from.
  static std::optional<XPCIndexKey> fromString(std::string_view) { return std::nullopt; }

  std::string stringValue() const { return "Index " + std::to_string(intValue.value_or(0)); }
  operator XPCCodingKey() const { return {stringValue(), intValue}; }
};

using XPCCodingPath = std::vector<XPCCodingKey>;

inline XPCCodingPath appending(XPCCodingPath path, XPCCodingKey key) {
  path.push_back(std::move(key));
  return path;
}

inline XPCCodingPath appending(XPCCodingPath path, std::string_view key) {
  path.push_back({std::string(key), std::nullopt});
  return path;
}

// Decoding a tree nested deeper than this many levels is refused: an untrusted peer decides the
// depth, and every level of a decode is a level of recursion.
inline constexpr std::size_t xpcMaximumDecodingDepth = 256;

}  // namespace vn
