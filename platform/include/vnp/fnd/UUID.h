// A 128-bit universally unique identifier, written as 36 upper-case hexadecimal characters and
// hyphens ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vnp::fnd {

class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // A fresh random (version 4) identifier.
  UUID();
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // Parses the canonical form in either case; anything else gives no value.
  static std::optional<UUID> fromString(std::string_view text);

  // The canonical form, upper case.
  std::string UUIDString() const;
  const Bytes& bytes() const { return bytes_; }

  bool operator==(const UUID&) const = default;
  std::strong_ordering operator<=>(const UUID&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace vnp::fnd

template <>
struct std::hash<vnp::fnd::UUID> {
  std::size_t operator()(const vnp::fnd::UUID& uuid) const noexcept;
};
