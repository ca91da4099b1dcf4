// The stand-in's one resolution of host paths, which the device set, the runtime's profiles, the
// service names and the tools share, so that every program of the stand-in names an item alike.
#pragma once

#include <optional>
#include <string>

namespace vnsim {

// The absolute path of the existing item with every link resolved, or nothing when the item is
// missing or the path cannot be resolved (a loop of links, a component that cannot be searched).
// Each caller decides what an unresolved path means to it.
std::optional<std::string> realPath(const std::string& path);

}  // namespace vnsim
