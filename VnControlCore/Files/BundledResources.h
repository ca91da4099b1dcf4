// The tool's companion Resources directory (guest executables, shims and other resources) and the
// items in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vn {

struct BundledResources {
  // A process-wide override: when set, the resources directory, used unchanged. Initially unset.
  static std::optional<std::string> hostDirectoryPath();
  static void setHostDirectoryPath(std::optional<std::string> path);

  // The override; else the resources of the application bundle the program runs from; else
  // "Resources" beside the program's executable with its links resolved.
  static std::optional<std::string> directoryPath();
  // The item in the resources directory. With mustExist, only an item that is there, looked for
  // next in the resources of every other loaded bundle; without it, the path is not checked.
  static std::optional<std::string> path(std::string_view forItem, bool mustExist);
};

}  // namespace vn
