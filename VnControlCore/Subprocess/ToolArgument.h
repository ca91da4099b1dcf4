// A path handed to a host tool as an argument, so that no tool reads it as an option ("-...") or
// a response file ("@..."): such a path is passed as "./" followed by the path.
#pragma once

#include <string>
#include <string_view>

namespace vn {

inline std::string toolPathArgument(std::string_view path) {
  if (path.starts_with('-') || path.starts_with('@')) return "./" + std::string(path);
  return std::string(path);
}

}  // namespace vn
