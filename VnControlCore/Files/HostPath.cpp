#include "VnControlCore/Files/HostPath.h"

#include <filesystem>
#include <string>

#include "vnp/paths/Paths.h"

namespace vn {

namespace fs = std::filesystem;

namespace {

std::string absolutePath(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::error_code error;
  const fs::path here = fs::current_path(error);
  if (error) throw HostPathError(HostPathError::WorkingDirectoryUnavailable{std::string(path), error});
  return (here / path).string();
}

std::string resolvedPath(const std::string& absolute) {
  // The file system sees a path only up to a NUL: resolving it would name another item.
  if (absolute.find('\0') != std::string::npos) return absolute;
  std::error_code error;
  std::string resolved = fs::canonical(absolute, error).string();
  if (error) {
    // Unresolvable, the path stays as the system walks it. So does a file named as a folder,
    // which the system refuses where resolving would drop the final slash and name the file, and
    // a missing item reached through "..", which the system refuses where a lexical reduction
    // could name another, existing item.
    if (error != std::errc::no_such_file_or_directory) return absolute;
    for (const auto& component : fs::path(absolute)) {
      if (component == "..") return absolute;
    }
    resolved = fs::weakly_canonical(absolute, error).string();
    if (error || resolved.empty()) return absolute;
  }
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

}  // namespace

std::string HostPathErrorCases::describe(const Case& value) {
  const auto& failure = std::get<HostPathError::WorkingDirectoryUnavailable>(value);
  return "The relative path " + failure.path + " cannot be made absolute: the working directory is unavailable (" +
         failure.underlying.message() + ")";
}

std::string canonicalHostPath(std::string_view path) {
  if (path.empty()) return {};
  return resolvedPath(absolutePath(path));
}

std::string canonicalPlatformPath(std::string_view path) {
  if (path.empty()) return {};
  const std::string absolute = absolutePath(path);
  std::string placed = vnp::paths::host(absolute);
  // Placed below the root, the path is spelt anew; a final "/" or "/." still names a folder.
  if (placed != absolute && (absolute.ends_with('/') || absolute.ends_with("/."))) placed += '/';
  return resolvedPath(placed);
}

}  // namespace vn
