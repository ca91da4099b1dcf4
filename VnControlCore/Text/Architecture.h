// Processor architecture names as the platform spells them.
#pragma once

#include <compare>
#include <functional>
#include <string>

namespace vn {

// Wraps an architecture name so that it compares, sorts and hashes by its exact text, with no
// check that the name is a known one.
struct Architecture {
  std::string rawValue;

  static Architecture i386() { return {"i386"}; }
  static Architecture x86_64() { return {"x86_64"}; }
  static Architecture armv7() { return {"armv7"}; }
  static Architecture armv7s() { return {"armv7s"}; }
  static Architecture arm64() { return {"arm64"}; }
  static Architecture arm64e() { return {"arm64e"}; }

  bool operator==(const Architecture&) const = default;
  auto operator<=>(const Architecture&) const = default;
};

}  // namespace vn

// Hashes the same text that operator== compares, as unordered containers require of a key: equal
// architectures give equal hashes.
template <>
struct std::hash<vn::Architecture> {
  std::size_t operator()(const vn::Architecture& architecture) const noexcept {
    return std::hash<std::string>{}(architecture.rawValue);
  }
};
