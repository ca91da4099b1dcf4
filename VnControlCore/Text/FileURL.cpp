/*
 * Builds a file URL from a path byte by byte, so a multi-byte UTF-8 character becomes several
 * escapes.
 */
#include "VnControlCore/Text/FileURL.h"

#include <cstdio>
#include <string_view>

namespace vn {

namespace {

// Unreserved characters, sub-delimiters, ":", "@" and the separator.
bool allowedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string fileURLText(const std::filesystem::path& path) {
  std::string text = "file://";
  // The bytes must be unsigned: a negative char would widen to a negative int, and %02X would
  // print eight digits instead of two.
  for (unsigned char c : path.native()) {
    if (allowedInPath(c)) {
      text += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      text += escaped;
    }
  }
  return text;
}

}  // namespace vn
