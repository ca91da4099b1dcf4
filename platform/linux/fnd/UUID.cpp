/*
 * Makes random UUIDs and converts them to and from their 36-character hyphenated text through
 * libuuid. Digits of either case are read, and upper case is written.
 */
#include "vnp/fnd/UUID.h"

#include <uuid/uuid.h>

#include <cctype>

namespace vnp::fnd {

UUID::UUID() { uuid_generate_random(bytes_.data()); }

std::optional<UUID> UUID::fromString(std::string_view text) {
  // uuid_parse also accepts trailing text after the 36 characters; the platform does not.
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphenPosition = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphenPosition ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  // uuid_parse needs a terminated string, which a string_view does not promise.
  const std::string terminated(text);
  Bytes bytes{};
  if (uuid_parse(terminated.c_str(), bytes.data()) != 0) return std::nullopt;
  return UUID(bytes);
}

std::string UUID::UUIDString() const {
  // Room for 36 characters and the terminator.
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return text;
}

}  // namespace vnp::fnd

std::size_t std::hash<vnp::fnd::UUID>::operator()(const vnp::fnd::UUID& uuid) const noexcept {
  // Multiplying after each XOR makes the order of the bytes count; overflow simply wraps.
  std::size_t value = 14695981039346656037ull;
  for (auto byte : uuid.bytes()) value = (value ^ byte) * 1099511628211ull;
  return value;
}
