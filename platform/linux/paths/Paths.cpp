#include "vnp/paths/Paths.h"

#include <array>
#include <cstdlib>

#include "vnp/fnd/Path.h"

namespace vnp::paths {

namespace {

// Each entry maps itself and everything below it.
constexpr std::array kMappedPrefixes = {
    std::string_view{"/Library"},
    std::string_view{"/System"},
    std::string_view{"/Applications"},
    std::string_view{"/var/db/xcode_select_link"},
    std::string_view{"/usr/bin/xcode-select"},
    std::string_view{"/usr/bin/lipo"},
    std::string_view{"/usr/bin/otool"},
    std::string_view{"/usr/bin/install_name_tool"},
    std::string_view{"/usr/bin/codesign"},
    std::string_view{"/usr/bin/sample"},
    std::string_view{"/usr/bin/xctrace"},
};

bool isBelow(std::string_view path, std::string_view prefix) {
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::string platformRoot() {
  std::string root;
  if (const char* value = std::getenv("VNSIM_PLATFORM_ROOT"); value && *value) {
    root = value;
  } else {
    root = VNP_DEFAULT_PLATFORM_ROOT;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool isMapped(std::string_view path) {
  if (!path.starts_with('/')) return false;
  const std::string standardized = fnd::lexicallyStandardizedPath(path);
  for (auto prefix : kMappedPrefixes) {
    if (isBelow(standardized, prefix)) return true;
  }
  return false;
}

std::string host(std::string_view path) {
  if (!isMapped(path)) return std::string(path);
  return platformRoot() + fnd::lexicallyStandardizedPath(path);
}

}  // namespace vnp::paths
