// Resolves arbitrary text as a container path against a host root and a mapped root: each either
// names an item at or below its root (lexically, with no ".." left to climb) or fails with a
// container error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "VnControlCore/Commands/ContainedFile.h"
#include "VnControlCore/Commands/FileContainerError.h"

namespace {

bool inside(const std::string& path, const std::string& root) {
  if (path.find('\0') != std::string::npos) return false;
  for (const auto& component : std::filesystem::path(path)) {
    if (component == "..") return false;
  }
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  return normal == root || normal == root + "/" || normal.rfind(root + "/", 0) == 0;
}

void check(const vn::ContainedFile& root, const std::string& text) {
  try {
    const auto file = root.file(text);
    if (file->pathMapping()) return;  // the mapped root itself
    const std::string path = file->pathOnHostFileSystem().value();
    if (!inside(path, "/c/root") && !inside(path, "/c/a") && !inside(path, "/c/b")) __builtin_trap();
    if (root.pathOnHostFileSystem() && !inside(path, "/c/root")) __builtin_trap();
  } catch (const vn::FileContainerError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(vn::HostFile("/c/root"), text);
  check(vn::MappedHostFile({{"A", "/c/a"}, {"B", "/c/b/"}}), text);
  return 0;
}
