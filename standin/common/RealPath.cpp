/*
 * Resolves a path with the non-throwing form of canonical, so a failed lookup becomes an empty
 * result.
 */
#include "standin/common/RealPath.h"

#include <filesystem>
#include <system_error>

namespace vnsim {

std::optional<std::string> realPath(const std::string& path) {
  std::error_code failure;
  std::string resolved = std::filesystem::canonical(path, failure).string();
  if (failure || resolved.empty()) return std::nullopt;
  return resolved;
}

}  // namespace vnsim
