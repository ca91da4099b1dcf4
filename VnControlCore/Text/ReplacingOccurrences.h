// The text with every occurrence of a piece replaced, scanning left to right without overlaps.
#pragma once

#include <string>
#include <string_view>

namespace vn {

inline std::string replacingOccurrences(std::string_view text, std::string_view of, std::string_view with) {
  if (of.empty()) return std::string(text);
  std::string replaced;
  std::size_t position = 0;
  for (std::size_t found; (found = text.find(of, position)) != std::string_view::npos; position = found + of.size()) {
    replaced.append(text, position, found - position);
    replaced += with;
  }
  replaced.append(text, position);
  return replaced;
}

}  // namespace vn
