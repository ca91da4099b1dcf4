// Which processor architectures the host runs, and thinning a universal executable to one of
// them with the loader search paths that let the thinned copy find its frameworks.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Text/Architecture.h"

namespace vn {

struct ArchitectureProcessAdapter {
  ArchitectureProcessAdapter() = delete;

  struct ThinnedExecutable {
    std::string path;
    // "DYLD_FRAMEWORK_PATH" and "DYLD_LIBRARY_PATH", both the same search path.
    std::map<std::string, std::string> environment;
    bool operator==(const ThinnedExecutable&) const = default;
  };

  // The architectures of the hosts the system supports: arm64 only; nothing is probed.
  static std::set<Architecture> hostMachineSupportedArchitectures() { return {Architecture::arm64()}; }

  // Extracts arm64, when both sets accept it and the executable holds it, into
  // "<temporaryDirectory>/<name><UUID>.arm64" with lipo. Throws ArchitectureAdapterError, or the
  // subprocess layer's errors (timedOut among them). The extracted file is left to the caller.
  static Task<ThinnedExecutable> thinExecutable(std::string atPath, std::set<Architecture> toAnyArchitectureIn,
                                                std::set<Architecture> hostArchitectures,
                                                std::string temporaryDirectory);

  // The "@executable_path" run paths listed in `otool -l` output: the third line of each run-path
  // command, whole (a path may hold spaces).
  static std::set<std::string> extractRpaths(std::string_view fromOtoolOutput);
  // The text of a "path <run path> (offset <n>)" line when it begins with "@executable_path".
  static std::optional<std::string> extractRpathValue(std::string_view fromLine);
  // The executable's "@executable_path" run paths resolved against its folder, joined by ":".
  static Task<std::string> getFixedupDyldFrameworkPath(std::string fromOriginalBinary);
};

}  // namespace vn
