// Staging the guest as a minimal application bundle, for the commands the simulator must see
// coming from one application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vn {

struct SimulatorFrameworkBridgeStaging {
  // The candidate unchanged when it is letters, digits, dots and hyphens, and neither "." nor
  // "..": always one path component.
  static std::optional<std::string> bundleIdentity(const std::string& candidate);

  // Stages <staging>/<bundle identity>/<guest file name> (a hard link to the shipped guest, else a
  // copy) beside an XML Info.plist naming it, and gives the staged executable's path. The
  // file-system or serialization error ends it unchanged.
  static std::string stagedExecutablePath(const std::string& bundledGuestPath, const std::string& bundleIdentity,
                                          const std::filesystem::path& stagingDirectory);
};

}  // namespace vn
