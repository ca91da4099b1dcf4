/*
 * Maps absolute paths under certain system locations to the same path beneath a platform root, and
 * hands back other paths as they came. host asks isMapped, which compares the standardised path
 * with the prefixes, and then puts platformRoot in front of the standardised form. The work is
 * done on the text alone: no file is looked at and no symbolic link resolved.
 */
#include "vnp/paths/Paths.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "LexicalPath.h"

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
  // The character after the prefix must be a slash, so "/Library/Fonts" matches "/Library" but
  // "/LibraryOld" doesn't. The size test comes first and keeps the index in range.
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

std::string lexicallyStandardized(std::string_view path) {
  if (path.empty()) return "";
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == ".") {
      // dropped
    } else if (component == ".." && absolute) {
      // At the root there is nothing to remove, so "/../a" gives "/a", while "/a/./b/../c" gives
      // "/a/c". A relative path keeps its "..", since its starting directory isn't known here.
      if (!components.empty()) components.pop_back();
    } else {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result += '/';
    result += components[i];
  }
  if (result.empty() && !absolute) return ".";
  return result;
}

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
  // Standardising comes before comparing: "/tmp/../Library" is mapped and "/Library/../tmp" isn't.
  const std::string standardized = lexicallyStandardized(path);
  for (auto prefix : kMappedPrefixes) {
    if (isBelow(standardized, prefix)) return true;
  }
  return false;
}

std::string host(std::string_view path) {
  if (!isMapped(path)) return std::string(path);
  return platformRoot() + lexicallyStandardized(path);
}

}  // namespace vnp::paths
