/*
 * Takes slash-separated paths apart and joins them as text, and adds the few operations that ask
 * the system about home directories, symbolic links and existence. The component functions drop
 * trailing slashes first, so "/a/b/" and "/a/b" give the same answer. Lookups in the file system
 * go through paths::host.
 */
#include "vnp/fnd/Path.h"

#include <pwd.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "../paths/LexicalPath.h"
#include "vnp/fnd/System.h"
#include "vnp/paths/Paths.h"

namespace vnp::fnd {

namespace {

// Stops at one character, so "///" becomes "/" and not an empty path. The result points into the
// caller's text.
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Turns "//a///b/" into "/a/b".
std::string collapsingSlashes(std::string_view path) {
  std::string result;
  result.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !result.empty() && result.back() == '/') continue;
    result.push_back(c);
  }
  return std::string(withoutTrailingSlashes(result));
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  const std::string last = lastPathComponent(path);
  const auto dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".rc" gives "", while "a.tar.gz" gives
  // "gz".
  if (dot == std::string::npos || dot == 0 || last == "/") return "";
  return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const auto slash = path.rfind('/');
  const auto nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  // The dot must lie inside the last component and not start it. In "/a.b/c" the dot is at 2 and
  // the name starts at 5, so the path stays whole.
  if (dot == std::string_view::npos || dot <= nameStart) return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string deletingLastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  // A bare name has an empty parent, which appendingPathComponent joins back without adding a
  // slash.
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return collapsingSlashes(path.substr(0, slash));
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
  // Without this an empty path would gain a leading slash and become absolute.
  if (path.empty()) return collapsingSlashes(component);
  if (component.empty()) return collapsingSlashes(path);
  std::string joined(path);
  joined += '/';
  joined += component;
  return collapsingSlashes(joined);
}

std::string expandingTildeInPath(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  const auto slash = path.find('/');
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  std::string home;
  if (user.empty()) {
    home = homeDirectory();
  } else {
    // getpwnam_r needs a terminated string, which a view into the path does not give.
    const std::string name(user);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
      return std::string(path);
    }
    // Copied here because the entry's strings lie in the buffer, which ends with this block.
    home = found->pw_dir;
  }
  return collapsingSlashes(home + std::string(rest));
}

std::string lexicallyStandardizedPath(std::string_view path) { return paths::lexicallyStandardized(path); }

std::string standardizingPath(std::string_view path) { return lexicallyStandardizedPath(expandingTildeInPath(path)); }

std::string resolvingSymlinksInPath(std::string_view path) {
  const std::string expanded = expandingTildeInPath(path);
  if (!expanded.starts_with('/')) return lexicallyStandardizedPath(expanded);
  const std::string hostPath = paths::host(expanded);
  char resolved[PATH_MAX];
  // realpath fails if any component is missing; the path is then only tidied as text.
  if (::realpath(hostPath.c_str(), resolved) == nullptr) return lexicallyStandardizedPath(expanded);
  return resolved;
}

bool fileExists(std::string_view path) {
  bool isDirectory = false;
  return fileExists(path, isDirectory);
}

// Follows symbolic links, so a dangling one counts as missing. isDirectory is set only when the
// result is true.
bool fileExists(std::string_view path, bool& isDirectory) {
  struct stat info {};
  if (::stat(paths::host(path).c_str(), &info) != 0) return false;
  isDirectory = S_ISDIR(info.st_mode);
  return true;
}

}  // namespace vnp::fnd
