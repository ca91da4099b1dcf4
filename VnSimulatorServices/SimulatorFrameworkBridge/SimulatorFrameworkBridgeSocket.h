// Where guest sockets live: one private directory per user and protocol version.
#pragma once

#include <optional>
#include <string>

namespace vn {

struct SimulatorFrameworkBridgeSocket {
  // The per-user temporary directory (or "/tmp"), then "zeb-sfb-v" and the protocol version;
  // computed once per process, unless a directory was put in its place.
  static std::string directory();
  // Puts another directory in place of the per-user one (nothing: back to it). For tests, which
  // cannot choose the per-user directory's length.
  static void setDirectory(std::optional<std::string> path);
  // The same rule from a given temporary directory.
  static std::string directory(const std::optional<std::string>& temporaryDirectory);

  // The simulator's shared socket: its UDID without dashes, upper-cased.
  static std::string sharedPath(const std::string& directory, const std::string& udid);
  // A socket of its own for a private guest.
  static std::string privatePath(const std::string& directory);
};

}  // namespace vn
